/*
 * Arms a GLib source with an absolute deadline, moves that deadline on Reset, and marks the
 * download when it passes. The unique_ptr and the main context each hold a reference to the
 * source, so either side may let go first. The mutex inside the source settles the order when
 * firing and destruction meet.
 */
#include "net/download_timeout_timer.h"

#include <glib.h>

#include "net/download.h"

namespace qor {

// A GLib source that becomes ready at its ready time and then marks the
// download. The download pointer is guarded, because the main thread may be
// firing while the transfer's thread destroys the watchdog.
struct CDownloadTimeoutTimer::Source {
  // Must stay the first member, because the code casts between GSource* and Source*.
  GSource base;
  GMutex lock;
  CDownload* download;

  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(source);
    g_mutex_lock(&self->lock);
    if (self->download != nullptr) self->download->SetTimedout(true);
    g_mutex_unlock(&self->lock);
    return G_SOURCE_REMOVE;
  }

  static void Finalize(GSource* source) { g_mutex_clear(&reinterpret_cast<Source*>(source)->lock); }

  static GSourceFuncs s_funcs;
};

GSourceFuncs CDownloadTimeoutTimer::Source::s_funcs = {nullptr,
                                                       nullptr,
                                                       &CDownloadTimeoutTimer::Source::Dispatch,
                                                       &CDownloadTimeoutTimer::Source::Finalize,
                                                       nullptr,
                                                       nullptr};

namespace {

gint64 DeadlineAfter(unsigned seconds) {
  return g_get_monotonic_time() + static_cast<gint64>(seconds) * G_USEC_PER_SEC;
}

}  // namespace

// Taking the lock waits for a Dispatch that is already marking the download, and a later one finds
// null, so no call reaches the download after this returns.
void CDownloadTimeoutTimer::SourceRelease::operator()(Source* source) const {
  g_mutex_lock(&source->lock);
  source->download = nullptr;
  g_mutex_unlock(&source->lock);
  g_source_destroy(&source->base);
  g_source_unref(&source->base);
}

CDownloadTimeoutTimer::CDownloadTimeoutTimer(unsigned intervalSeconds, CDownload* download)
    : IDownloadTimeoutTimer(intervalSeconds, download) {
  auto* source = reinterpret_cast<Source*>(g_source_new(&Source::s_funcs, sizeof(Source)));
  g_mutex_init(&source->lock);
  source->download = download;
  g_source_set_ready_time(&source->base, DeadlineAfter(m_interval));
  m_source.reset(source);
  // Attached last: from here on the main thread may dispatch, so the lock, pointer and deadline
  // must already be set.
  g_source_attach(&source->base, g_main_context_default());
}

CDownloadTimeoutTimer::~CDownloadTimeoutTimer() = default;

void CDownloadTimeoutTimer::Reset() {
  g_source_set_ready_time(&m_source->base, DeadlineAfter(m_interval));
}

}  // namespace qor
