// Calling a module from Python.
#include "python/native/call.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "python/native/arrays.hpp"
#include "runtime/zulrt.hpp"

namespace seqseek::python {
namespace {

std::string extensionFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&extensionFolder), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folders of ZUL_MODULE_PATH, where modules that do not ship with the package are found.
std::vector<std::string> extraFolders() {
  std::vector<std::string> folders;
  if (const char* extra = std::getenv("ZUL_MODULE_PATH")) {
    std::stringstream list(extra);
    std::string folder;
    while (std::getline(list, folder, ':'))
      if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::mutex gModules;
std::map<std::string, std::shared_ptr<const rt::Module>> gLoaded;

std::shared_ptr<const rt::Module> loadModule(const std::string& module) {
  std::string path = modulePath(module);
  std::lock_guard lock(gModules);
  auto& slot = gLoaded[path];
  if (!slot) {
    try {
      slot = std::make_shared<const rt::Module>(rt::Module::load(path));
    } catch (const rt::LoadError& e) {
      gLoaded.erase(path);
      throw std::runtime_error(e.what());
    }
  }
  return slot;
}

// The context of the call running in the main thread, which Ctrl-C stops.
std::atomic<rt::CallContext*> gMainCall{nullptr};
std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) {
  gInterrupted = true;
  if (rt::CallContext* call = gMainCall.load()) call->requestStop();
}

// While a call runs in the main thread, Ctrl-C goes to the module as a pending stop instead of
// to Python, which would see it only once the call returns. The previous handler comes back
// with the call's end; a Ctrl-C that was ignored stays ignored.
class InterruptRoute {
 public:
  explicit InterruptRoute(rt::CallContext& call) {
    struct sigaction ours {};
    ours.sa_handler = onInterrupt;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, nullptr, &previous_) != 0) return;
    if (previous_.sa_handler == SIG_IGN || previous_.sa_handler == SIG_DFL) return;
    gInterrupted = false;
    gMainCall = &call;
    active_ = sigaction(SIGINT, &ours, nullptr) == 0;
  }
  ~InterruptRoute() {
    if (active_) sigaction(SIGINT, &previous_, nullptr);
    gMainCall = nullptr;
  }
  bool fired() const { return active_ && gInterrupted; }
  InterruptRoute(const InterruptRoute&) = delete;
  InterruptRoute& operator=(const InterruptRoute&) = delete;

 private:
  struct sigaction previous_ {};
  bool active_ = false;
};

bool inMainThread() {
  auto threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

std::string modulePath(const std::string& module) {
  if (module.find('/') != std::string::npos) return module;
  // The modules of the package lie beside its extension, in every layout (the build tree, an
  // installed tree, a wheel), so a name never reaches another build's copy.
  const std::string beside = extensionFolder() + "/" + module + ".so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  const auto folders = extraFolders();
  for (const auto& folder : folders) {
    std::string path = folder + "/" + module + ".so";
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  std::string message = "cannot find module '" + module + "': no " + beside;
  if (!folders.empty()) {
    message += " nor in ZUL_MODULE_PATH:";
    for (const auto& folder : folders) message += " " + folder;
  }
  throw std::runtime_error(message);
}

py::tuple call(const std::string& module, py::tuple inputs, int nargout) {
  if (nargout < 0) throw py::value_error("nargout must be 0 or more");
  auto loaded = loadModule(module);

  std::vector<rt::ArrayPtr> owned;
  for (std::size_t k = 0; k < inputs.size(); ++k)
    owned.push_back(toHost(inputs[k], "input " + std::to_string(k)));
  std::vector<const kvArray*> raw;
  for (const auto& a : owned) raw.push_back(a.get());

  // Each call has its own console and stop request, so calls from several threads at once
  // neither mix their text nor stop each other.
  rt::CallContext context;
  std::string console;
  context.console = [&console](std::string_view text) { console.append(text); };
  rt::CallResult result;
  bool interrupted = false;
  {
    std::optional<InterruptRoute> route;
    if (inMainThread()) route.emplace(context);
    py::gil_scoped_release released;
    result = loaded->call(nargout, raw, context);
    interrupted = route && route->fired();
  }
  owned.clear();

  std::vector<std::shared_ptr<kvArray>> roots;
  for (auto& out : result.outputs) roots.emplace_back(out.release(), rt::ArrayDeleter());
  py::list outputs;
  for (const auto& root : roots) outputs.append(fromHost(root, root.get()));
  py::object error = py::none();
  if (result.error) error = py::make_tuple(result.error->identifier, result.error->message);
  if (interrupted) {
    // Python learns of the Ctrl-C as if it had arrived now, and handles it its own way.
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return py::make_tuple(outputs, error, console);
}

}  // namespace seqseek::python
