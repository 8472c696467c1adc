/* Tarnwick: the game-side messaging library (libtarnwick.so).
 *
 * A game loads this library to send a text to the Quaxel application's page,
 * or any other inter-process message to the application, over the
 * application's own client channel. When the application does not run, a
 * message may start it first; a message that contains "<ensureRunning>0"
 * anywhere (the content message always does) is sent only to a running
 * application.
 *
 * Every call blocks the calling thread until the message is delivered or
 * given up: up to about three minutes while a just-started application
 * registers its channel. Calls may come from any thread. The library keeps
 * only the connection of its last answered call and a few message buffers
 * for the next calls (released when the game unloads it); it starts no thread
 * and installs no signal handler, and it never ends or signals the game.
 * Texts are UTF-8. */
#ifndef TARNWICK_H
#define TARNWICK_H

#ifdef __cplusplus
#define TARNWICK_NOEXCEPT noexcept
extern "C" {
#else
#define TARNWICK_NOEXCEPT
#endif

/* Results of the calls. */
#define TARNWICK_DELIVERED 0      /* the application took the message */
#define TARNWICK_NOT_SENT 1       /* not running and may not be started, or a null text */
#define TARNWICK_REFUSED (-2)     /* null data, or a message over 1 MiB */
#define TARNWICK_NOT_STARTED (-3) /* the application could not be started */
#define TARNWICK_NO_CHANNEL (-4)  /* the application never opened its channel */
#define TARNWICK_FAILED (-5)      /* transport failure, refusal, or an unsafe peer */
#define TARNWICK_TIMED_OUT (-6)   /* three tries that all timed out */

/* The application's bundle identifier, used to start it. */
extern const char* const clientAppId;
/* The name of the application's client channel. */
extern const char* const clientIPCName;

/* Sends `data` to the application's page as the action "Content"; never
 * starts the application. */
int sendDataToContent(const char* data) TARNWICK_NOEXCEPT;

/* Sends the message text `xml`, starting the application first when it does
 * not run, unless the text contains "<ensureRunning>0". */
int launchQXAndSendIPCMessage(const char* xml) TARNWICK_NOEXCEPT;

/* Sends the message text `xml`, starting the application first when it does
 * not run and `launchAllowed` is non-zero. */
int launchQXIfShouldAndSendIPCMessage(const char* xml, int launchAllowed) TARNWICK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_H */
