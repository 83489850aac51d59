// Draws every image of the application into <output>/assets/images/, or the application's icon
// into an icon theme directory. The build runs it; the images are build outputs and never
// committed.
//
//   lumitrove-asset-generator OUTPUT_DIR [NAME...]
//   lumitrove-asset-generator --icons THEME_DIR
//
// With names, only those images are drawn (for looking at one while tuning it).
//
// Beside every large textured image go reduced copies, reduced/NAME-1ofK.png for K = 2, 4, 8
// while the copy keeps some size (see ReductionsOf): the painters show the images many times
// smaller than they are drawn, and decode the smallest copy that still covers the box instead
// of the full image.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/design/assets/app_icon.h"
#include "app/design/assets/asset_catalog.h"

int main(int argc, char** argv) {
  using lumitrove::assets::AssetJob;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR [NAME...]\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--icons") {
    if (argc != 3) return 2;
    if (!lumitrove::assets::WriteAppIcons(argv[2], "net.lumitrove.vpn")) {
      std::fprintf(stderr, "cannot write the icons into %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "assets" / "images";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const std::filesystem::path reduced_dir = dir / "reduced";
  // A full run writes every level afresh: none is left of an image that no longer has levels.
  if (argc == 2) std::filesystem::remove_all(reduced_dir, ec);
  std::filesystem::create_directories(reduced_dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", reduced_dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::vector<AssetJob> jobs = lumitrove::assets::AllAssets();
  if (argc > 2) {
    const std::vector<std::string> wanted(argv + 2, argv + argc);
    std::erase_if(jobs, [&](const AssetJob& j) {
      return std::find(wanted.begin(), wanted.end(), j.name) == wanted.end();
    });
  }
  // The largest images first, so the last one to finish is a small one.
  std::stable_sort(jobs.begin(), jobs.end(), [](const AssetJob& a, const AssetJob& b) {
    return static_cast<long>(a.width) * a.height > static_cast<long>(b.width) * b.height;
  });
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      const AssetJob& job = jobs[i];
      const lumitrove::assets::DetailScope detail(job.divisor);
      lumitrove::assets::Image image(job.width, job.height);
      job.draw(image);
      const lumitrove::assets::Pixels pixels = image.ToPixels();
      auto write = [&](const std::filesystem::path& path, const lumitrove::assets::Pixels& p) {
        if (lumitrove::assets::WritePng(path.string(), p)) return;
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        failed = true;
      };
      write(dir / (job.name + ".png"), pixels);
      for (int factor : lumitrove::assets::ReductionsOf(job)) {
        write(reduced_dir / (job.name + "-1of" + std::to_string(factor) + ".png"),
              lumitrove::assets::Reduce(pixels, factor));
      }
    }
  };
  // The build already runs other work beside this; a few threads are enough.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  return failed ? 1 : 0;
}
