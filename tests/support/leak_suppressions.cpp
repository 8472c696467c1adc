// Leaks the sanitizer build should not report: memory that system libraries
// lose on their own, outside anything the program can free.
//
// Fontconfig loses a few blocks while it parses its configuration files, once
// per process. Its frames carry no frame pointers, so the leak can only be
// matched by the library's name.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
