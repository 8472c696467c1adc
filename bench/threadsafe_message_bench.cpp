// Thread-safe messages against a bare g_main_context_invoke, in one run:
// messages per second from a worker thread to a handler on the main thread,
// and the time from a worker's post to the start of its handler. Prints the
// ratio of each pair at the end.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/threadsafe_message.h"
#include "platform/main_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
// Starting and joining the worker falls inside the timed pass, so its cost is spread over this
// many messages.
constexpr int kBatch = 10000;
// The limit of each single wait, so that a message that never arrives cannot hold the run forever.
constexpr auto kWait = std::chrono::seconds(30);

// A payload that carries the moment it was posted.
struct StampedPayload : qor::CTaskStartMessagePayload {
  // The stamp is taken while the payload is built, before the post call, so the measured latency
  // includes the queueing itself.
  StampedPayload() : qor::CTaskStartMessagePayload(nullptr), posted(Clock::now()) {}
  Clock::time_point posted;
};

class BenchReceiver : public qor::CThreadsafeMessageReceiver {
 public:
  BenchReceiver() {
    RegisterHandlerFunc(qor::eThreadsafeMessageTaskStart, &BenchReceiver::OnStamped);
    Init("bench.threadsafe-message");
  }
  // Runs on the main thread, as does the loop condition that reads the count, so plain fields
  // suffice. The cast is unchecked: each task-start message sent to this receiver must carry a
  // StampedPayload.
  bool OnStamped(qor::IThreadsafeMessagePayload* payload) {
    lastLatency = Clock::now() - static_cast<StampedPayload*>(payload)->posted;
    ++handled;
    return true;
  }
  long handled = 0;
  Clock::duration lastLatency{};
};

// What the bare g_main_context_invoke handler does: the same bookkeeping.
struct InvokeCounter {
  long handled = 0;
  Clock::duration lastLatency{};
};
// Global because OnInvoke is a plain callback whose one argument is the stamp. The count is not
// reset between runs, so the benchmarks wait for a target relative to its current value.
InvokeCounter g_invoke;

struct Stamp {
  Clock::time_point posted = Clock::now();
};

// Takes ownership of the stamp. It must return G_SOURCE_REMOVE: a repeated call would read the
// stamp after its deletion.
gboolean OnInvoke(gpointer data) {
  auto* stamp = static_cast<Stamp*>(data);
  g_invoke.lastLatency = Clock::now() - stamp->posted;
  ++g_invoke.handled;
  delete stamp;
  return G_SOURCE_REMOVE;
}

void PostByInvoke() {
  g_main_context_invoke(g_main_context_default(), &OnInvoke, new Stamp);
}

// Holds the main context for the main thread, so that g_main_context_invoke
// from a worker queues its call instead of running it on the worker.
class OwnMainContext {
 public:
  // Ownership is counted per thread, so the main loop can acquire the context again on this
  // thread; the release must come from the same thread.
  OwnMainContext() { g_main_context_acquire(g_main_context_default()); }
  ~OwnMainContext() { g_main_context_release(g_main_context_default()); }
};

// A worker thread that posts one message each time it is asked.
class Poster {
 public:
  template <class Post>
  explicit Poster(Post post)
      : m_thread([this, post] {
          for (int seen = 0;;) {
            // wait returns once the value differs from the last one seen. From 0, an Ask makes it
            // 1, one message is posted, and the thread sleeps until it becomes 2. Two requests
            // made before it wakes would be read as one, so callers wait for each message before
            // asking again.
            m_requests.wait(seen);
            seen = m_requests.load();
            if (seen < 0) return;
            post();
          }
        }) {}
  ~Poster() {
    // A negative value never equals a seen count, so the thread wakes and leaves its loop, which
    // lets the join finish.
    m_requests = -1;
    m_requests.notify_one();
    m_thread.join();
  }
  void Ask() {
    ++m_requests;
    m_requests.notify_one();
  }

 private:
  // Declared before the thread, and so initialised first: the thread reads it as soon as it
  // starts.
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

BenchReceiver& Receiver() {
  // Made on first use and shared by both queue benchmarks, also when the library calls a benchmark
  // function several times to settle the iteration count.
  static BenchReceiver receiver;
  return receiver;
}

void BM_QueueThroughput(benchmark::State& state) {
  BenchReceiver& receiver = Receiver();
  qor::CThreadsafeMessageSender sender;
  sender.RegisterReceiver(&receiver);
  for (auto _ : state) {
    // The count carries on from earlier passes: with 10000 already handled, this pass waits for
    // 20000.
    const long target = receiver.handled + kBatch;
    std::thread worker([&] {
      for (int i = 0; i < kBatch; ++i)
        sender.PostThreadsafeMessage(std::make_unique<StampedPayload>());
    });
    // The loop runs while the worker is still posting, so posting and handling overlap; joining
    // first would time them one after the other.
    qor::platform::RunMainLoopUntil([&] { return receiver.handled >= target; }, kWait);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_InvokeThroughput(benchmark::State& state) {
  OwnMainContext own;
  for (auto _ : state) {
    const long target = g_invoke.handled + kBatch;
    std::thread worker([] {
      for (int i = 0; i < kBatch; ++i) PostByInvoke();
    });
    qor::platform::RunMainLoopUntil([&] { return g_invoke.handled >= target; }, kWait);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_QueueLatency(benchmark::State& state) {
  BenchReceiver& receiver = Receiver();
  qor::CThreadsafeMessageSender sender;
  sender.RegisterReceiver(&receiver);
  // The lambda refers to the sender, so the poster is declared after it: it is destroyed first and
  // joins its thread while the sender still exists.
  Poster poster([&] { sender.PostThreadsafeMessage(std::make_unique<StampedPayload>()); });
  for (auto _ : state) {
    const long target = receiver.handled + 1;
    poster.Ask();
    qor::platform::RunMainLoopUntil([&] { return receiver.handled >= target; }, kWait);
    // Only the span from stamp to handler counts; waking the worker through Ask is left out.
    state.SetIterationTime(std::chrono::duration<double>(receiver.lastLatency).count());
  }
}

void BM_InvokeLatency(benchmark::State& state) {
  OwnMainContext own;
  Poster poster(&PostByInvoke);
  for (auto _ : state) {
    const long target = g_invoke.handled + 1;
    poster.Ask();
    qor::platform::RunMainLoopUntil([&] { return g_invoke.handled >= target; }, kWait);
    state.SetIterationTime(std::chrono::duration<double>(g_invoke.lastLatency).count());
  }
}

// Real time is used because the worker's share would be missing from the main thread's CPU time.
// This setting and UseManualTime add the "/real_time" and "/manual_time" endings that PrintRatios
// looks up.
BENCHMARK(BM_QueueThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InvokeThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueLatency)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_InvokeLatency)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Keeps what the console shows, to print the ratios after it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean and median are passed over; with repetitions, the last one's value
      // stays under the name.
      if (run.run_type != Run::RT_Iteration) continue;
      // The throughput runs set this counter; the latency runs lack it and store their time per
      // iteration instead.
      const auto items = run.counters.find("items_per_second");
      m_results[run.benchmark_name()] = items != run.counters.end()
                                            ? static_cast<double>(items->second)
                                            : run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    const auto ratio = [&](const char* queue, const char* invoke) {
      const auto a = m_results.find(queue);
      const auto b = m_results.find(invoke);
      // A pair with a run left out, by a filter for example, prints 0.00.
      return a == m_results.end() || b == m_results.end() || b->second == 0 ? 0.0
                                                                            : a->second / b->second;
    };
    // The two ratios read in opposite directions: 400000 against 500000 messages per second gives
    // 0.80, a slower queue, while a latency ratio below 1 means a faster one.
    std::printf("\nthroughput, queue / g_main_context_invoke: %.2f (messages per second)\n",
                ratio("BM_QueueThroughput/real_time", "BM_InvokeThroughput/real_time"));
    std::printf("latency,    queue / g_main_context_invoke: %.2f (post to handler)\n",
                ratio("BM_QueueLatency/manual_time", "BM_InvokeLatency/manual_time"));
  }

 private:
  std::map<std::string, double> m_results;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
