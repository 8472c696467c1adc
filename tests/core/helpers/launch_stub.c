/* Stands in for the stub program of an update package in tests. It writes
 * its arguments, one per line, to "arguments.txt" in its bundle's Resources
 * folder (through a temporary file, so a reader never sees half of it) and
 * exits with the number found in "exit_status.txt" there, 0 without it. */
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  char program[4096];
  snprintf(program, sizeof program, "%s", argv[0]);
  const char* macos = dirname(program);

  char path[4200];
  char temporary[4300];
  snprintf(path, sizeof path, "%s/../Resources/arguments.txt", macos);
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  FILE* out = fopen(temporary, "w");
  if (out == NULL) return 100;
  for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  if (fclose(out) != 0 || rename(temporary, path) != 0) return 101;

  snprintf(path, sizeof path, "%s/../Resources/exit_status.txt", macos);
  FILE* status = fopen(path, "r");
  int code = 0;
  if (status != NULL) {
    if (fscanf(status, "%d", &code) != 1) code = 102;
    fclose(status);
  }
  return code;
}
