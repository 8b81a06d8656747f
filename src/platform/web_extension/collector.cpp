// The web process's half of giving memory back. WebKitGTK 4.1 gives the window process no call for it,
// so this module, loaded into the web process, answers the window's message with WebKit's own release
// (the one its memory-pressure poll made) and the allocators' free pages handed back to the system.
// The deep release (critical) also collects the page's JavaScript heap in full, synchronously: the
// asynchronous request tried instead left the heap as it was, so it pays for what it gives back with
// one pause of the page's main thread, made only after quiet.
//
// The module also turns that poll off: it read /proc/self/smaps on the page's main thread (over 100 ms
// once the process is large) on every tick, at rest too, and the window's signals make it needless.
//
// WebKit's release and its poll switch are C++ functions of its WTF library without a public header:
// they are looked up when the module loads, and where one is missing the module does what it can
// without it (the collection and malloc_trim), instead of failing to load.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/web_extension/collector_message.h"

extern "C" {
// Exported by JavaScriptCore beside JSGarbageCollect (which only hints); declared in a private header.
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx)  // NOLINT(readability-identifier-naming)
    __attribute__((weak));
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx)  // NOLINT(readability-identifier-naming)
    __attribute__((weak));
}

namespace {

// WTF::MemoryPressureHandler& WTF::MemoryPressureHandler::singleton()
using Singleton = void* (*)();
// void WTF::MemoryPressureHandler::setShouldUsePeriodicMemoryMonitor(bool)
using SetPeriodic = void (*)(void*, bool);
// void WTF::MemoryPressureHandler::releaseMemory(WTF::Critical, WTF::Synchronous): both bool enums
using Release = void (*)(void*, bool, bool);
// void WTF::releaseFastMallocFreeMemory()
using ReleaseFast = void (*)();

struct Wtf {
  Singleton singleton = nullptr;
  SetPeriodic set_periodic = nullptr;
  Release release = nullptr;
  ReleaseFast release_fast = nullptr;
};

template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

const Wtf& wtf() {
  static const Wtf kWtf{
      lookup<Singleton>("_ZN3WTF21MemoryPressureHandler9singletonEv"),
      lookup<SetPeriodic>("_ZN3WTF21MemoryPressureHandler33setShouldUsePeriodicMemoryMonitorEb"),
      lookup<Release>("_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"),
      lookup<ReleaseFast>("_ZN3WTF27releaseFastMallocFreeMemoryEv"),
  };
  return kWtf;
}

void stop_memory_poll() {
  const auto& w = wtf();
  if (w.singleton && w.set_periodic) w.set_periodic(w.singleton(), false);
}

double number_property(JSContextRef context, JSObjectRef object, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(context, object, key, nullptr);
  JSStringRelease(key);
  return value ? JSValueToNumber(context, value, nullptr) : 0;
}

// kB of one field of /proc/self/smaps_rollup (read once, on request: never on a timer).
long rollup_kib(const char* text, const char* field) {
  const char* at = std::strstr(text, field);
  return at ? std::strtol(at + std::strlen(field), nullptr, 10) : -1;
}

// With VELMIR_WEB_MEMORY_REPORT=1, one line to standard error before and after each release: where the
// web process's memory is (the JavaScript heap, the allocator's free space, the process's own pages),
// and so what the release returned.
void report(JSGlobalContextRef context, const char* when, bool deep) {
  static const bool kWanted = g_strcmp0(g_getenv("VELMIR_WEB_MEMORY_REPORT"), "1") == 0;
  if (!kWanted) return;
  double heap = -1, capacity = -1, extra = -1;
  if (context && JSGetMemoryUsageStatistics) {
    JSObjectRef stats = JSGetMemoryUsageStatistics(context);
    heap = number_property(context, stats, "heapSize");
    capacity = number_property(context, stats, "heapCapacity");
    extra = number_property(context, stats, "extraMemorySize");
  }
  const struct mallinfo2 m = mallinfo2();
  char text[4096] = {};
  if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
    text[std::fread(text, 1, sizeof text - 1, f)] = 0;
    std::fclose(f);
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  std::fprintf(stderr,
               "velmir-web-memory: %s %s: js heap %.1f MiB (capacity %.1f, extra %.1f); malloc in use %.1f MiB, "
               "free %.1f MiB, mmapped %.1f MiB; process private dirty %.1f MiB, anonymous %.1f MiB, rss %.1f MiB\n",
               when, deep ? "deep" : "light", heap / kMiB, capacity / kMiB, extra / kMiB,
               static_cast<double>(m.uordblks) / kMiB, static_cast<double>(m.fordblks) / kMiB,
               static_cast<double>(m.hblkhd) / kMiB, static_cast<double>(rollup_kib(text, "Private_Dirty:")) / 1024,
               static_cast<double>(rollup_kib(text, "Anonymous:")) / 1024,
               static_cast<double>(rollup_kib(text, "Rss:")) / 1024);
}

void give_back(WebKitWebPage* page, bool deep) {
  // The frame's C API context is the one way to a collection; both getters are marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
#pragma GCC diagnostic pop
  report(context, "before", deep);
  const auto& w = wtf();
  if (w.singleton && w.release) {
    // Light: the caches WebKit refills cheaply (it does not collect). Deep: a full collection, compiled
    // code and every cache WebKit can refill.
    w.release(w.singleton(), deep, true);
  } else if (context) {
    if (JSSynchronousGarbageCollectForDebugging) JSSynchronousGarbageCollectForDebugging(context);
    else JSGarbageCollect(context);
  }
  if (w.release_fast) w.release_fast();
  malloc_trim(0);
  report(context, "after", deep);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), velmir::kCollectMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  const bool deep = params && g_variant_is_of_type(params, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(params);
  // WebKit may have started its poll after the module loaded; turning it off again costs nothing.
  stop_memory_poll();
  give_back(page, deep);
  webkit_user_message_send_reply(message, webkit_user_message_new(velmir::kCollectMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  stop_memory_poll();
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  stop_memory_poll();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
