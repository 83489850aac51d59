# Presence reports, included by this directory's CMakeLists.txt after the physical worker, whose
# generated service settings they use.
lumitrove_library(lumitrove_presence
  SOURCES presence.cpp
  DEPS lumitrove_broker_core lumitrove_physical_worker)
target_link_libraries(lumitrove_user_broker PUBLIC lumitrove_presence)

lumitrove_test(presence_test
  SOURCES presence_test.cpp
  DEPS lumitrove_presence lumitrove_helper_client lumitrove_fake_helper)
