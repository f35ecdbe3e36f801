// hold_file: another program that holds a file, for the tests under Wine.
//
//   hold_file FILE RELEASE
//
// Opens FILE with no sharing (nobody else may open it meanwhile), writes
// "gehalten", waits until a file RELEASE exists, then closes FILE, writes
// "frei" and ends. Built for Windows by the end-to-end suite
// (x86_64-w64-mingw32-gcc -municode).
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hold_file FILE RELEASE\n");
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("Fehler %lu\n", GetLastError());
    return 1;
  }
  printf("gehalten\n");
  fflush(stdout);
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  CloseHandle(file);
  printf("frei\n");
  fflush(stdout);
  return 0;
}
