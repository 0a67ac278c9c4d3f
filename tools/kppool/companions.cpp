// The libraries that came with this program, by their paths from its own folder.
// This file is compiled once for each copy of the program, with the paths of its
// place: the installed copy names the install layout's folder and nothing else,
// the build tree's copy the libraries this build made (so an installed program
// carries no path of the tree it was built in).
#include <filesystem>

#include "platform/files.h"
#include "setup.h"

namespace kp::tools {
namespace {

std::string companionLibrary(const char* fromHere) {
  return (std::filesystem::path(platform::ownModuleDirectory()) / fromHere)
      .lexically_normal()
      .string();
}

}  // namespace

std::string builtPoolLibrary() {
  return companionLibrary(KPPOOL_POOL_PLACE);
}

std::string builtPeerLibrary() {
  return companionLibrary(KPPOOL_PEER_PLACE);
}

bool installedCopy() {
  return KPPOOL_INSTALLED != 0;
}

}  // namespace kp::tools
