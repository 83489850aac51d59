// Builds a rig (a namespace, a temporary directory, wireguard-go on an interface) and dies at
// once by SIGKILL, so no owner of the rig gets to remove it: what stays is the watcher's to
// remove. Prints "netns NAME", "dir PATH" and "socket PATH" first. For rig_test only.

#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "tests/rigs/rig.h"

int main() {
  using namespace lumitrove;
  rigs::Netns ns("rigl");
  rigs::TempDir dir;
  const std::string interface = rigs::UniqueName("rigw");
  rigs::Process daemon = rigs::StartWireguardGo(ns, interface);
  std::cout << "netns " << ns.name() << "\ndir " << dir.path() << "\nsocket "
            << rigs::ConfigurationSocket(interface) << std::endl;
  ::kill(::getpid(), SIGKILL);
  return 0;
}
