// kppool: a client of the pool component, as another part of the application
// would be. demo walks a pool through its typical use; doctor says what is wrong
// on this host and how to fix it; register/unregister call a library's entry points.
// On Windows, where regsvr32 registers and the installer sets up, only doctor.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>

#include "demo.h"
#include "doctor.h"
#include "program_args.h"
#include "setup.h"

int main(int argc, char** argv) {
  using namespace kp::tools;
  CLI::App app{"kppool: drive and diagnose the KpPoolManager pool component", "kppool"};
  app.require_subcommand(1);

#ifndef _WIN32
  DemoOptions demo;
  CLI::App* demoCmd = app.add_subcommand(
      "demo", "walk a pool through its typical use (sets up a work folder on first run)");
  demoCmd->add_option("--workdir", demo.workdir,
                      "work folder (default $XDG_STATE_HOME/kppool-demo or "
                      "~/.local/state/kppool-demo)");
  demoCmd->add_option("--pool-library", demo.poolLibrary, "the pool library to register")
      ->default_str(builtPoolLibrary());
  demoCmd->add_option("--peer-library", demo.peerLibrary, "the peer library to register")
      ->default_str(builtPeerLibrary());
#endif

  DoctorOptions doctor;
  CLI::App* doctorCmd = app.add_subcommand(
      "doctor", "check settings, registration store and both components; exit 1 on a problem");
  doctorCmd->add_option("--settings", doctor.settings,
                        "settings file to check (default: where the components look)");
  doctorCmd->add_option("--pool-library", doctor.poolLibrary, "pool library suggested in fixes")
      ->default_str(builtPoolLibrary());
  doctorCmd->add_option("--peer-library", doctor.peerLibrary, "peer library suggested in fixes")
      ->default_str(builtPeerLibrary());

#ifndef _WIN32
  std::string library;
  CLI::App* registerCmd = app.add_subcommand(
      "register", "record a component library in the store (its DllRegisterServer)");
  registerCmd->add_option("LIBRARY", library, "the library file")->required();
  std::string unregisterLibraryPath;
  CLI::App* unregisterCmd = app.add_subcommand(
      "unregister", "remove a component library from the store (its DllUnregisterServer)");
  unregisterCmd->add_option("LIBRARY", unregisterLibraryPath, "the library file")->required();
#endif

  try {
    std::vector<std::string> args = programArguments(argc, argv);
    std::reverse(args.begin(), args.end());  // as CLI11 takes them
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  try {
    if (*doctorCmd) return runDoctor(doctor, std::cout);
#ifndef _WIN32
    if (*demoCmd) return runDemo(demo, std::cout, std::cerr);
    if (*registerCmd) return runRegister(library, false, std::cout, std::cerr);
    if (*unregisterCmd) return runRegister(unregisterLibraryPath, true, std::cout, std::cerr);
#endif
  } catch (const std::exception& e) {
    std::cerr << "kppool: " << e.what() << '\n';
    return 1;
  }
  return 1;
}
