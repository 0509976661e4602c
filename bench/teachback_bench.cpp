// The sidecar's read path re-checks every cited file on each call: a full store
// (250 capsules, five files each) is the worst case it must stay quick for.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "teachback/teachback.h"

namespace {

namespace fs = std::filesystem;
using namespace kelpyard::teachback;

// Owns a temporary source tree and the capsules that cite it. The destructor deletes the tree, so
// a copy of this object would delete the same directory a second time.
struct FullStore {
  fs::path root;
  std::vector<StoredCapsule> capsules;
  FullStore() {
    std::string tmpl = (fs::temp_directory_path() / "kelpyard-tb-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the template is a mutable string.
    root = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(root / "src");
    std::string body(16 * 1024, 'x');
    for (int f = 0; f < 50; ++f) std::ofstream(root / "src" / ("f" + std::to_string(f) + ".ts")) << body << f;
    for (int c = 0; c < 250; ++c) {
      StoredCapsule s;
      s.id = "lesson-" + std::to_string(c);
      s.concept_ = "Concept " + std::to_string(c);
      s.claim = "claim";
      s.common_confusion = "confusion";
      s.why_it_matters = "why";
      for (int e = 0; e < 5; ++e) {
        // Each capsule cites five neighbouring files and wraps at 50: capsule 48 cites f48, f49,
        // f0, f1 and f2. Every file is thus cited by 25 capsules.
        std::string path = "src/f" + std::to_string((c + e) % 50) + ".ts";
        s.evidence.push_back(*validate_evidence(root, CapsuleEvidence{path, "sym" + std::to_string(e)}));
      }
      capsules.push_back(std::move(s));
    }
  }
  ~FullStore() { fs::remove_all(root); }
};

void BM_FreshCapsulesFullStore(benchmark::State& state) {
  // Being static, the store is built once and outside the timed loop, even if the library calls
  // this function several times to settle the iteration count.
  static FullStore store;
  for (auto _ : state) {
    auto fresh = fresh_capsules(store.root, store.capsules);
    benchmark::DoNotOptimize(fresh);
  }
}
BENCHMARK(BM_FreshCapsulesFullStore)->Unit(benchmark::kMillisecond);

void BM_CompilePackFullStore(benchmark::State& state) {
  static FullStore store;
  for (auto _ : state) {
    auto pack = compile_pack("0123456789abcdef0123456789abcdef", 1, store.capsules);
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_CompilePackFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
