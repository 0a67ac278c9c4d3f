// The folder and link rule of a Unix path (see unix_way.h), walked as the kernel
// resolves the path.
#include "platform/unix_way.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace kp::platform::unixway {
namespace {

bool trustedOwner(const FileSystem& fs, std::uint32_t uid) {
  return uid == fs.EffectiveUid() || uid == 0;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

}  // namespace

std::string octalMode(std::uint32_t mode) {
  std::string out(4, '0');
  mode &= 07777;
  for (int i = 3; i >= 0; --i, mode >>= 3)
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return out;
}

std::string writeBits(std::uint32_t mode) {
  const bool group = (mode & kGroupWrite) != 0;
  const bool other = (mode & kOtherWrite) != 0;
  return group && other ? "its group and other write bits are set"
         : group        ? "its group write bit is set"
                        : "its other write bit is set";
}

std::string ownerFix(const std::string& path, const FileSystem& fs) {
  return "chown " + fs.UserName(fs.EffectiveUid()) + " " + path +
         (fs.EffectiveUid() == 0 ? "" : " (as root)");
}

std::optional<WayProblem> folderProblem(const std::string& folder, const Status& st,
                                        const FileSystem& fs) {
  // The folder holds a name on the way to the file: whoever may change the folder
  // may put another file or link under that name.
  if (!trustedOwner(fs, st.uid)) {
    return WayProblem{
        "under " + folder + ", a folder owned by another user (uid " + std::to_string(st.uid) + ")",
        ownerFix(folder, fs), st.mode};
  }
  if ((st.mode & (kGroupWrite | kOtherWrite)) != 0 && (st.mode & kSticky) == 0) {
    return WayProblem{"under " + folder + ", a folder writable by group or others (mode " +
                          octalMode(st.mode) + ": " + writeBits(st.mode) +
                          ", and its sticky bit is not)",
                      "chmod go-w " + folder, st.mode};
  }
  return std::nullopt;
}

std::optional<WayProblem> wayProblem(const std::string& absolutePath, const FileSystem& fs) {
  constexpr int kMaxLinks = 40;  // the kernel's own bound
  std::deque<std::string> rest;
  for (std::string& c : components(absolutePath)) rest.push_back(std::move(c));
  std::string at = "/";  // a folder reached so far, no link in its path
  int links = 0;
  const auto cannot = [&](const std::string& what, int error) {
    return WayProblem{what + ", which cannot be examined (" + fs.ErrorText(error) + ")", "", 0};
  };
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = at == "/" ? at : at.substr(0, std::max<std::size_t>(at.rfind('/'), 1));
      continue;
    }
    const Status folder = fs.Lstat(at);
    if (folder.error != 0) return cannot("under " + at, folder.error);
    if (auto problem = folderProblem(at, folder, fs)) return problem;
    const std::string next = joined(at, name);
    const Status st = fs.Lstat(next);
    if (st.error != 0) return cannot("reached through " + next, st.error);
    if ((st.mode & kTypeMask) == kLink) {
      // Only its owner may replace a link in a sticky folder others may write.
      if ((folder.mode & (kGroupWrite | kOtherWrite)) != 0 && !trustedOwner(fs, st.uid)) {
        return WayProblem{
            "reached through " + next + ", a link owned by another user (uid " +
                std::to_string(st.uid) + ") in a folder others may write",
            "rm " + next + ", and make the link again as " + fs.UserName(fs.EffectiveUid()),
            st.mode};
      }
      if (++links > kMaxLinks) return WayProblem{"reached through too many links", "", 0};
      const std::optional<std::string> to = fs.ReadLink(next);
      if (!to) return WayProblem{"reached through " + next + ", a link that cannot be read", "", 0};
      if (!to->empty() && (*to)[0] == '/') at = "/";
      const std::vector<std::string> parts = components(*to);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    // The file itself is judged by what was opened. It may have been replaced
    // since (a writer's rename), but only by someone who may write its folder,
    // and that is nobody but this user and root.
    if (rest.empty()) return std::nullopt;
    if ((st.mode & kTypeMask) != kFolder) {
      return WayProblem{"reached through " + next + ", which is not a folder", "", st.mode};
    }
    at = next;
  }
  return std::nullopt;  // the path names a folder; the caller has refused that already
}

}  // namespace kp::platform::unixway
