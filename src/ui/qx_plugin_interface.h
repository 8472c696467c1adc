/* The plug-in interface: what a plug-in exports and what the host hands it.
 *
 * A plug-in is a folder "<name>.bundle" in the plug-ins folder holding
 *   Contents/Resources/metadata.json   text the page reads; the host passes it on
 *   Contents/MacOS/<name>.so           the code, loaded with dlopen
 *   Contents/MacOS/<name>.so.sig       Ed25519 signature of the .so by an
 *                                      approved signer
 *
 * The shared object exports these C functions (all required except
 * QXPluginSetParentWindow); one missing means the plug-in does not adopt the
 * interface:
 *
 *   QXPluginInitWithQXInterface  makes an instance for the host; null refuses.
 *                                The host stays valid until QXPluginRelease.
 *   QXPluginExecute              runs a command with its parameter text and
 *                                answers a text (may be null), which the host
 *                                frees with QXPluginFreeText.
 *   QXPluginFreeText             frees a text QXPluginExecute answered.
 *   QXPluginSetParentWindow      (optional) the application's main window.
 *   QXPluginRelease              ends the instance; no call follows.
 *
 * The host calls every function on its main thread. A plug-in talks back
 * through the host's callback, also on the main thread only: the command runs
 * as a page action with the parameter text (a JSON object) as its params. The
 * callback answers a JSON text the plug-in frees with the host's freeText.
 * Texts are UTF-8 and end with a zero byte.
 */
#ifndef QUAXEL_UI_QX_PLUGIN_INTERFACE_H
#define QUAXEL_UI_QX_PLUGIN_INTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkWindow GtkWindow;

typedef struct QXInterface QXInterface;
struct QXInterface {
  /* The host's own; a plug-in leaves it alone. */
  void* context;
  /* {"commandName": command, "commandDestination": "streaming Provider",
   * "errorCode": "1" when a page action took the command, else "0"}. */
  char* (*callback)(const QXInterface* host, const char* command, const char* params,
                    const char* pluginName);
  /* Frees a text the callback answered. */
  void (*freeText)(char* text);
};

typedef void* (*QXPluginInitWithQXInterfaceFn)(const QXInterface* host, const char* pluginName);
typedef char* (*QXPluginExecuteFn)(void* instance, const char* command, const char* params);
typedef void (*QXPluginFreeTextFn)(char* text);
typedef void (*QXPluginSetParentWindowFn)(void* instance, GtkWindow* window);
typedef void (*QXPluginReleaseFn)(void* instance);

#define QX_PLUGIN_INIT_SYMBOL "QXPluginInitWithQXInterface"
#define QX_PLUGIN_EXECUTE_SYMBOL "QXPluginExecute"
#define QX_PLUGIN_FREE_TEXT_SYMBOL "QXPluginFreeText"
#define QX_PLUGIN_SET_PARENT_WINDOW_SYMBOL "QXPluginSetParentWindow"
#define QX_PLUGIN_RELEASE_SYMBOL "QXPluginRelease"

#ifdef __cplusplus
}
#endif

#endif /* QUAXEL_UI_QX_PLUGIN_INTERFACE_H */
