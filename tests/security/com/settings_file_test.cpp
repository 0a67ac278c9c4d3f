// The security core in the Windows build: it finds its settings through the
// UTF-16 environment, reads a file that writePrivateFile made, and its ciphers
// work with the keys it read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/com/test_files.h"

namespace kp::security {
namespace {

TEST(SettingsFile, IsFoundThroughTheEnvironmentReadAndUsed) {
  const test::TempFolder dir;
  // Every character of the path must survive the environment and the file system.
  const std::string path = dir.path() + "\\Z\xc3\xbcrich-\xe8\xa8\xad\xe5\xae\x9a.toml";
  platform::writePrivateFile(path, generateSettingsToml());
  ASSERT_NE(SetEnvironmentVariableW(L"KP_SECURITY_SETTINGS", test::wide(path).c_str()), 0);
  EXPECT_EQ(settingsPath(), path);
  EXPECT_EQ(validate(loadSettingsFile(settingsPath())), std::vector<std::string>());

  // The component's own load, once per process.
  ASSERT_NE(activeSettings(), nullptr) << activeSettingsProblem();
  const auto security = platform::make<ComponentSecurity>();
  const platform::Text plain = u"12345-6.7:8[9^0|";
  EXPECT_EQ(security->decrypt(security->encrypt(plain)), plain);
}

TEST(SettingsFile, AFileOpenToEveryoneIsRefusedWithTheReason) {
  const test::TempFolder dir;
  const std::string path = dir.path() + "\\kpsecurity.toml";
  platform::writeFileAtomically(path, generateSettingsToml(), platform::FileAccess::Readable);
  try {
    loadSettingsFile(path);
    ADD_FAILURE() << "a file open to Everyone was read";
  } catch (const SettingsError& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_EQ(e.problems()[0].rfind(path + ": open to Everyone", 0), 0u) << e.what();
    EXPECT_EQ(e.problems()[0].find("key_"), std::string::npos) << "the content is shown";
  }
}

}  // namespace
}  // namespace kp::security
