#pragma once

// Rebuilds a part of a screen whenever one of the application's controllers (or observable
// values) says it changed.

#include <cstdint>
#include <functional>

#include "app/core/records/change_notifier.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

class NotifierBuilderState;

struct NotifierBuilder {
  // Must outlive the widget; null builds once and never again.
  ChangeNotifier* notifier = nullptr;
  std::function<ui::WidgetRef(ui::BuildContext&)> builder;
  ui::Key key{};
  using StateType = NotifierBuilderState;
};

class NotifierBuilderState final : public ui::State<NotifierBuilder> {
 public:
  void InitState() override { Listen(); }
  void DidUpdateWidget(const NotifierBuilder& old) override;
  void Dispose() override { Unlisten(); }
  ui::WidgetRef Build(ui::BuildContext& context) override { return widget().builder(context); }

 private:
  void Listen();
  void Unlisten();
  ChangeNotifier* listened_ = nullptr;
  ChangeNotifier::ListenerId id_ = 0;
};

}  // namespace lumitrove::app
