// Serving time of embedded assets: every entry is served (lookup, Brotli decode, headers)
// repeatedly and the median per entry is reported, with the largest entry singled out.
// Not a test; run by host/bench/host_bench.py or by hand.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/asset_server.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wall_ms, cpu_ms;  // medians
};

// Wall time suffers on a shared machine; the thread's CPU time shows the work itself.
// `server` null: every serve decodes the entry; otherwise the host's server with its cache.
Timing median_ms(const wendro::AssetTable& table, wendro::AssetServer* server,
                 const std::string& url, int rounds) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_cpu_ms();
    wendro::AssetResponse r = server ? server->serve(url) : wendro::serve_asset(table, url);
    cpu.push_back(thread_cpu_ms() - cpu_start);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (r.status != 200) {
      std::fprintf(stderr, "status %d for %s\n", r.status, url.c_str());
    }
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  const wendro::AssetTable& table = wendro::embedded_assets();
  std::string largest;
  std::size_t largest_size = 0, total_raw = 0, total_packed = 0;
  Timing worst{0, 0};
  std::string worst_key;
  table.for_each([&](const wendro::AssetEntry& e) {
    std::string body;
    wendro::decompress_asset(e, body);
    total_raw += body.size();
    total_packed += e.size;
    if (body.size() > largest_size) {
      largest_size = body.size();
      largest = std::string(e.key);
    }
    Timing m = median_ms(table, nullptr, "app://localhost" + std::string(e.key), rounds);
    if (m.cpu_ms > worst.cpu_ms) {
      worst = m;
      worst_key = std::string(e.key);
    }
  });
  Timing big = median_ms(table, nullptr, "app://localhost" + largest, rounds * 2);
  wendro::AssetServer server(table);
  Timing big_served = median_ms(table, &server, "app://localhost" + largest, rounds * 2);
  std::printf("entries %zu, %zu bytes raw, %zu bytes compressed\n", table.size(), total_raw,
              total_packed);
  std::printf("largest %s (%zu bytes): decoded each time median %.3f ms wall, %.3f ms cpu\n",
              largest.c_str(), largest_size, big.wall_ms, big.cpu_ms);
  std::printf(
      "largest through the host's server (decoded once): median %.3f ms wall, %.3f ms cpu\n",
      big_served.wall_ms, big_served.cpu_ms);
  std::printf("slowest decode %s: median %.3f ms wall, %.3f ms cpu\n", worst_key.c_str(),
              worst.wall_ms, worst.cpu_ms);
  return 0;
}
