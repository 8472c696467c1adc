/* A plug-in for the tests, built in several forms (see CMakeLists.txt):
 *   TEST_PLUGIN_TAG         the text its loading writes to the marker file
 *   TEST_NO_PARENT_WINDOW   without the optional parent-window export
 *   TEST_NO_EXECUTE         without a required export
 *   TEST_NULL_INSTANCE      refuses to make an instance
 *
 * Loading appends the tag and a line feed to the file named by the
 * environment variable QX_TEST_PLUGIN_MARKER, so a test can tell whether any
 * of its code ran. Commands:
 *   "echo"               answers the parameter text
 *   "SetMetaData"        keeps the parameter text, answers {}
 *   "getMetaData"        answers {"metadata": <kept text as given>} (kept text must be JSON)
 *   "answer"             answers the parameter text too (for replies of any shape)
 *   "nothing"            answers null
 *   "callback"           calls the host with the parameter text as command and
 *                        {"from":"plugin"} as params; answers the host's reply
 *   "callbackFromThread" the same from a thread of its own
 *   "windowTitle"        {"title": the parent window's title} (asked of GTK)
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ui/qx_plugin_interface.h"

#define EXPORT __attribute__((visibility("default")))

struct Instance {
  const QXInterface* host;
  char* name;
  char* metadata;
  GtkWindow* window;
};

static char* Copy(const char* text) {
  size_t length = strlen(text);
  char* copy = malloc(length + 1);
  if (copy != NULL) memcpy(copy, text, length + 1);
  return copy;
}

__attribute__((constructor)) static void MarkLoaded(void) {
  const char* marker = getenv("QX_TEST_PLUGIN_MARKER");
  if (marker == NULL || *marker == '\0') return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char line[] = TEST_PLUGIN_TAG "\n";
  ssize_t written = write(fd, line, sizeof line - 1);
  (void)written;
  close(fd);
}

EXPORT void* QXPluginInitWithQXInterface(const QXInterface* host, const char* pluginName) {
#ifdef TEST_NULL_INSTANCE
  (void)host;
  (void)pluginName;
  return NULL;
#else
  struct Instance* instance = calloc(1, sizeof *instance);
  if (instance == NULL) return NULL;
  instance->host = host;
  instance->name = Copy(pluginName);
  return instance;
#endif
}

struct CallbackCall {
  struct Instance* instance;
  const char* command;
  char* reply;
};

__attribute__((unused)) static void* CallHost(void* argument) {
  struct CallbackCall* call = argument;
  const QXInterface* host = call->instance->host;
  char* reply = host->callback(host, call->command, "{\"from\":\"plugin\"}", call->instance->name);
  call->reply = Copy(reply != NULL ? reply : "");
  host->freeText(reply);
  return NULL;
}

#ifndef TEST_NO_EXECUTE
EXPORT char* QXPluginExecute(void* opaque, const char* command, const char* params) {
  struct Instance* instance = opaque;
  if (strcmp(command, "echo") == 0 || strcmp(command, "answer") == 0) return Copy(params);
  if (strcmp(command, "nothing") == 0) return NULL;
  if (strcmp(command, "SetMetaData") == 0) {
    free(instance->metadata);
    instance->metadata = Copy(params);
    return Copy("{}");
  }
  if (strcmp(command, "getMetaData") == 0) {
    const char* kept = instance->metadata != NULL ? instance->metadata : "null";
    char* text = malloc(strlen(kept) + 16);
    if (text != NULL) {
      strcpy(text, "{\"metadata\":");
      strcat(text, kept);
      strcat(text, "}");
    }
    return text;
  }
  if (strcmp(command, "callback") == 0 || strcmp(command, "callbackFromThread") == 0) {
    struct CallbackCall call = {instance, params, NULL};
    if (strcmp(command, "callback") == 0) {
      CallHost(&call);
    } else {
      pthread_t thread;
      if (pthread_create(&thread, NULL, CallHost, &call) != 0) return NULL;
      pthread_join(thread, NULL);
    }
    return call.reply;
  }
  if (strcmp(command, "windowTitle") == 0) {
    typedef const char* (*TitleFn)(GtkWindow*);
    TitleFn title = (TitleFn)dlsym(RTLD_DEFAULT, "gtk_window_get_title");
    const char* text = instance->window != NULL && title != NULL ? title(instance->window) : NULL;
    if (text == NULL) return Copy("{}");
    char* reply = malloc(strlen(text) + 16);
    if (reply != NULL) {
      strcpy(reply, "{\"title\":\"");
      strcat(reply, text);
      strcat(reply, "\"}");
    }
    return reply;
  }
  return Copy("{\"unknown\":true}");
}
#endif

EXPORT void QXPluginFreeText(char* text) {
  free(text);
}

#ifndef TEST_NO_PARENT_WINDOW
EXPORT void QXPluginSetParentWindow(void* opaque, GtkWindow* window) {
  ((struct Instance*)opaque)->window = window;
}
#endif

EXPORT void QXPluginRelease(void* opaque) {
  struct Instance* instance = opaque;
  if (instance == NULL) return;
  free(instance->name);
  free(instance->metadata);
  free(instance);
}
