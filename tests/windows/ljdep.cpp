// ljdep.dll, which dep_driver.cpp needs: built once to stand beside that driver, and once to
// be planted where no DLL should be looked for (the current folder, PATH).
extern "C" __declspec(dllexport) const char *LjdepWhere() {
  return LJDEP_WHERE;
}
