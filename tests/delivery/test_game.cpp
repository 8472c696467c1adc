// The game the launch tests start. It writes what it was started with into
// "<program>.report" (its arguments and the descriptors it holds, by a
// rename, so a reader never sees half of it) and then does what
// "<program>.mode" says: "exit" (also when there is no such file) ends at
// once; "wait" runs until "<program>.quit" appears; "window" also shows an X
// window that names its process ("_NET_WM_PID") until then.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadMode(const std::string& program) {
  std::ifstream in(program + ".mode");
  std::string mode;
  in >> mode;
  return mode.empty() ? "exit" : mode;
}

std::vector<int> OpenDescriptors() {
  std::vector<int> descriptors;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return descriptors;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) descriptors.push_back(fd);
  }
  closedir(folder);
  return descriptors;
}

void WriteReport(const std::string& program, int argc, char** argv) {
  std::ostringstream report;
  report << "argv";
  for (int i = 0; i < argc; ++i) report << " " << argv[i];
  report << "\nfds";
  for (const int fd : OpenDescriptors()) report << " " << fd;
  report << "\n";
  const std::string temporary = program + ".report.tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << report.str();
  }
  std::rename(temporary.c_str(), (program + ".report").c_str());
}

// A mapped window that names this process, as toolkits do.
void ShowWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XFlush(display);
  // The connection stays open (and the window shown) until the process ends.
}

void WaitForQuit(const std::string& program) {
  const std::string quit = program + ".quit";
  while (access(quit.c_str(), F_OK) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::remove(quit.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argv[0];
  const std::string mode = ReadMode(program);
  if (mode == "window") ShowWindow();
  WriteReport(program, argc, argv);
  if (mode == "wait" || mode == "window") WaitForQuit(program);
  return 0;
}
