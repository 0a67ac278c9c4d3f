// A library that loads but exports no DllGetClassObject: creation from a class
// registered to it must fail with a clear reason.
extern "C" __attribute__((visibility("default"))) int KpNotAComponent() {
  return 0;
}
