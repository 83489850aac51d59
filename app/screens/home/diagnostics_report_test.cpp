/*
 * Checks the report text with and without diagnostics, and runs a sequence of copy attempts on one
 * state object, so each expectation depends on the steps before it.
 */
#include "app/screens/home/diagnostics_report.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(DiagnosticsReportTest, WithoutDiagnosticsTheSheetSaysSo) {
  EXPECT_EQ(DiagnosticsReportText(std::nullopt),
            "Сведения об этой попытке не сохранены. Повторите подключение, затем откройте этот "
            "экран.");
  // A map with only the schema version is expected to give a record already, and its report must
  // come through unchanged.
  const auto diagnostics = ConnectionDiagnostics::FromNative(ui::ValueMap{{"schemaVersion", 1}});
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(DiagnosticsReportText(diagnostics), diagnostics->FormatReport());
}

TEST(DiagnosticsReportTest, TheCopyButtonFollowsEachAttempt) {
  struct Step {
    bool succeeded, open;
    const char* label;
    bool failure_line;
  } steps[] = {
      {false, true, "Копировать", true},   {true, true, "Скопировано", false},
      {false, true, "Скопировано", true},  // a failure after a success keeps the label
      {true, true, "Скопировано", false},  // and the next success clears the line
      {false, false, "Скопировано", true},
  };
  DiagnosticsCopyState state;
  EXPECT_STREQ(state.ButtonLabel(), "Копировать");
  for (const Step& s : steps) {
    state.CopyFinished(s.succeeded, s.open);
    EXPECT_STREQ(state.ButtonLabel(), s.label);
    EXPECT_EQ(state.CopyFailed(), s.failure_line);
  }
  // A fresh state is needed: the one above has already copied, and copied() does not go back to
  // false.
  DiagnosticsCopyState closed;
  closed.CopyFinished(true, false);
  EXPECT_FALSE(closed.copied()) << "a sheet closed meanwhile is not updated";
}

}  // namespace
}  // namespace lumitrove::app
