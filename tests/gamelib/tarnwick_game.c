/* A game as the library's users write one: plain C, linked to libtarnwick
 * from its bundle's Frameworks folder (or, built with TARNWICK_GAME_DLOPEN,
 * loading it by hand). Each mode makes calls and prints one line of results;
 * the exit status is 0 whenever the game itself survived.
 *
 *   content <text>            sendDataToContent(text)
 *   null-content              sendDataToContent(NULL)
 *   big-content <bytes>       sendDataToContent of <bytes> 'x' characters
 *   message <file>            launchQXAndSendIPCMessage(the file's text)
 *   message-if <file> <0|1>   launchQXIfShouldAndSendIPCMessage
 *   launch-then-wait <file>   as message, then "children <errno name>" from
 *                             waitpid(-1, WNOHANG)
 *   alarms <count> <text>     <count> content calls while SIGALRM (no
 *                             SA_RESTART) arrives every millisecond
 *   threads <threads> <each>  content calls from several threads: prints how
 *                             many were delivered
 *   names                     clientAppId and clientIPCName
 *   dlopen <library> <rounds> <text>  (TARNWICK_GAME_DLOPEN) loads, calls and
 *                             unloads the library <rounds> times: prints the
 *                             results and open descriptors before and after */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>

#ifdef TARNWICK_GAME_DLOPEN
#include <dlfcn.h>
#else
#include "gamelib/tarnwick.h"
#endif

#ifdef TARNWICK_GAME_DLOPEN

static int CountOpenDescriptors(void) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == NULL) return -1;
  int count = 0;
  while (readdir(folder) != NULL) ++count;
  closedir(folder);
  return count;
}

static int LoadCallUnload(const char* library, int rounds, const char* text) {
  /* The C library's log connection is the game's own: open it first. */
  syslog(LOG_DEBUG, "tarnwick_game: loading the library");
  const int before = CountOpenDescriptors();
  int delivered = 0;
  for (int round = 0; round < rounds; ++round) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
      printf("dlopen failed: %s\n", dlerror());
      return 1;
    }
    int (*send)(const char*) = (int (*)(const char*))dlsym(handle, "sendDataToContent");
    if (send != NULL && send(text) == 0) ++delivered;
    if (dlclose(handle) != 0) {
      printf("dlclose failed: %s\n", dlerror());
      return 1;
    }
  }
  printf("delivered %d descriptors %d %d\n", delivered, before, CountOpenDescriptors());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "dlopen") == 0) {
    return LoadCallUnload(argv[2], atoi(argv[3]), argv[4]);
  }
  fprintf(stderr, "usage: tarnwick_game_dl dlopen <library> <rounds> <text>\n");
  return 2;
}

#else

static char* ReadFile(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t size = 0;
  size_t capacity = 4096;
  char* text = malloc(capacity);
  size_t count;
  while (text != NULL && (count = fread(text + size, 1, capacity - size - 1, file)) > 0) {
    size += count;
    if (capacity - size - 1 == 0) {
      capacity *= 2;
      char* larger = realloc(text, capacity);
      if (larger == NULL) free(text);
      text = larger;
    }
  }
  fclose(file);
  if (text != NULL) text[size] = '\0';
  return text;
}

static volatile sig_atomic_t g_alarms = 0;

static void OnAlarm(int signal) {
  (void)signal;
  ++g_alarms;
}

static int SendUnderAlarms(int count, const char* text) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnAlarm; /* no SA_RESTART: system calls are interrupted */
  sigaction(SIGALRM, &action, NULL);
  struct itimerval every = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every, NULL);
  int delivered = 0;
  for (int i = 0; i < count; ++i) {
    if (sendDataToContent(text) == 0) ++delivered;
  }
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  printf("delivered %d alarms %d\n", delivered, (int)g_alarms);
  return 0;
}

struct ThreadWork {
  int index;
  int each;
  int delivered;
};

static void* SendFromThread(void* argument) {
  struct ThreadWork* work = argument;
  char text[64];
  for (int i = 0; i < work->each; ++i) {
    snprintf(text, sizeof(text), "thread %d message %d", work->index, i);
    if (sendDataToContent(text) == 0) ++work->delivered;
  }
  return NULL;
}

static int SendFromThreads(int threads, int each) {
  pthread_t ids[64];
  struct ThreadWork work[64];
  if (threads > 64) return 2;
  for (int i = 0; i < threads; ++i) {
    work[i].index = i;
    work[i].each = each;
    work[i].delivered = 0;
    pthread_create(&ids[i], NULL, SendFromThread, &work[i]);
  }
  int delivered = 0;
  for (int i = 0; i < threads; ++i) {
    pthread_join(ids[i], NULL);
    delivered += work[i].delivered;
  }
  printf("delivered %d\n", delivered);
  return 0;
}

int main(int argc, char** argv) {
  /* A game that never heard of SIGPIPE: a broken connection would end it. */
  signal(SIGPIPE, SIG_DFL);
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "content") == 0 && argc == 3) {
    printf("%d\n", sendDataToContent(argv[2]));
  } else if (strcmp(mode, "null-content") == 0) {
    printf("%d\n", sendDataToContent(NULL));
  } else if (strcmp(mode, "big-content") == 0 && argc == 3) {
    const size_t size = (size_t)strtoul(argv[2], NULL, 10);
    char* text = malloc(size + 1);
    if (text == NULL) return 2;
    memset(text, 'x', size);
    text[size] = '\0';
    printf("%d\n", sendDataToContent(text));
    free(text);
  } else if ((strcmp(mode, "message") == 0 || strcmp(mode, "launch-then-wait") == 0) && argc == 3) {
    char* text = ReadFile(argv[2]);
    if (text == NULL) return 2;
    printf("%d\n", launchQXAndSendIPCMessage(text));
    free(text);
    if (strcmp(mode, "launch-then-wait") == 0) {
      const pid_t child = waitpid(-1, NULL, WNOHANG);
      printf("children %s\n", child < 0 && errno == ECHILD ? "ECHILD" : "some");
    }
  } else if (strcmp(mode, "message-if") == 0 && argc == 4) {
    char* text = ReadFile(argv[2]);
    if (text == NULL) return 2;
    printf("%d\n", launchQXIfShouldAndSendIPCMessage(text, atoi(argv[3])));
    free(text);
  } else if (strcmp(mode, "alarms") == 0 && argc == 4) {
    return SendUnderAlarms(atoi(argv[2]), argv[3]);
  } else if (strcmp(mode, "threads") == 0 && argc == 4) {
    return SendFromThreads(atoi(argv[2]), atoi(argv[3]));
  } else if (strcmp(mode, "names") == 0) {
    printf("%s %s\n", clientAppId, clientIPCName);
  } else {
    fprintf(stderr, "usage: see tarnwick_game.c\n");
    return 2;
  }
  return 0;
}

#endif
