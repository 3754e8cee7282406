/*
 * Builds two dashboard pages in memory and registers them with the HTTP server. ServeDashboard is
 * the entry point: it registers what the page loads under names that begin with the page's own
 * path, then the page itself. The graph images are encoded here byte by byte as PNG files, with no
 * image library. The names of the images and of the chart's figures are spelt both in the page
 * builders and in ServeDashboard, so the two must change together.
 */
#include "bench/driver/dashboard_pages.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {
namespace {

// GraphsPage repeats this size as literals in its img tags, so a change here must be made there
// too.
constexpr int kGraphWidth = 497;
constexpr int kGraphHeight = 280;

// Most significant byte first, as PNG fields and the zlib checksum need: 497 becomes 00 00 01 f1.
void Put32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0})
    out += static_cast<char>((v >> shift) & 0xff);
}

std::uint32_t Crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// The length counts the data alone, but the checksum covers the type as well, so IEND has length 0
// and still a checksum over its four letters.
void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  png += typed;
  Put32(png, Crc32(typed));
}

// A PNG of a graph: grid, axes and a curve of its own, in stored (not
// compressed) deflate blocks, so that the bench needs no compression
// library; the engine decodes every pixel all the same.
std::string GraphPng(int seed) {
  std::string raw;
  raw.reserve(static_cast<size_t>(kGraphHeight) * (1 + 3 * kGraphWidth));
  for (int y = 0; y < kGraphHeight; ++y) {
    raw += '\0';  // no filter
    // An x position for each row, so this curve runs down the image, while line below is a y
    // position for each column and runs across.
    const double curve_at =
        kGraphHeight / 2.0 +
        80 * std::sin((y + seed * 37) / 23.0) * std::cos(seed + y / 41.0);
    for (int x = 0; x < kGraphWidth; ++x) {
      const double line =
          kGraphHeight / 2.0 +
          90 * std::sin((x + seed * 53) / 19.0) * std::cos(x / 67.0);
      unsigned char r = 0xf4, g = 0xf4, b = 0xf4;
      if (x % 50 == 0 || y % 40 == 0) r = g = b = 0xd0;
      if (std::abs(y - line) < 1.5 || std::abs(x - curve_at) < 1.0) {
        // Stays within a byte up to seed 7 (32 + 210 = 242); seed 8 would wrap.
        r = static_cast<unsigned char>(0x20 + seed * 30);
        g = 0x80;
        b = 0x20;
      }
      raw += static_cast<char>(r);
      raw += static_cast<char>(g);
      raw += static_cast<char>(b);
    }
  }
  std::string zlib = "\x78\x01";
  // A stored block's length has 16 bits, hence the 65535 limit. The 280 rows of 1492 bytes make
  // 417760 bytes: six full blocks and a last one of 24550, which alone carries the final flag.
  // Length and complement go low byte first.
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    zlib += static_cast<char>(at + n == raw.size() ? 1 : 0);
    zlib += static_cast<char>(n & 0xff);
    zlib += static_cast<char>(n >> 8);
    zlib += static_cast<char>(~n & 0xff);
    zlib += static_cast<char>((~n >> 8) & 0xff);
    zlib.append(raw, at, n);
  }
  // Adler-32 over the uncompressed bytes, filter bytes included.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(zlib, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, kGraphWidth);
  Put32(header, kGraphHeight);
  // The explicit length keeps the zero bytes, at which the string would otherwise end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", zlib);
  Chunk(png, "IEND", "");
  return png;
}

std::string GraphsPage(const std::string& path) {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>graphs</title>"
      "<style>img{display:block;margin:4px}td{padding:2px 6px}</style>"
      "</head><body><h1>graphs</h1>";
  for (int i = 0; i < 6; ++i)
    page += "<img src='" + path + "-graph" + std::to_string(i) +
            ".png' width=497 height=280 alt='graph " + std::to_string(i) + "'>";
  page += "<table>";
  for (int row = 0; row < 60; ++row) {
    page += "<tr>";
    for (int col = 0; col < 8; ++col)
      page += "<td>" + std::to_string(row * 8 + col) + ".0 ms</td>";
    page += "</tr>\n";
  }
  return page + "</table></body></html>";
}

// The time in the query gives each load a new address, so no cached answer is reused. Twelve
// values fill 714 of the 740 pixels, and a 9 draws a bar 360 high.
std::string ChartPage(const std::string& path) {
  return R"(<!doctype html><html><head><meta charset=utf-8><title>chart</title>
<style>body { margin: 0; background: #ffffff; } canvas { display: block; }</style>
</head><body><canvas id=chart width=740 height=420></canvas>
<script>
addEventListener('load', () => {
  fetch(')" +
         path +
         R"(-data?' + Date.now()).then(r => r.json()).then(values => {
    const g = document.getElementById('chart').getContext('2d');
    g.fillStyle = '#2040c0';
    values.forEach((v, i) => g.fillRect(i * 60, 420 - v * 40, 54, v * 40));
  });
});
</script></body></html>)";
}

}  // namespace

void ServeDashboard(testsupport::HttpServer& server, const std::string& path,
                    Dashboard kind, std::optional<int> refresh_s) {
  testsupport::HttpResponse page;
  if (refresh_s) page.headers = {{"Refresh", std::to_string(*refresh_s)}};
  switch (kind) {
    case Dashboard::kGraphs: {
      // Encoded on the first call only; later calls, whatever their path, serve the same bytes.
      static const std::vector<std::string> graphs = [] {
        std::vector<std::string> made;
        made.reserve(6);
        for (int i = 0; i < 6; ++i) made.push_back(GraphPng(i));
        return made;
      }();
      for (int i = 0; i < 6; ++i) {
        testsupport::HttpResponse graph;
        graph.content_type = "image/png";
        graph.body = graphs[static_cast<size_t>(i)];
        graph.headers = {{"Cache-Control", "max-age=300"}};
        server.SetPage(path + "-graph" + std::to_string(i) + ".png", graph);
      }
      page.body = GraphsPage(path);
      break;
    }
    case Dashboard::kChart: {
      testsupport::HttpResponse figures;
      figures.content_type = "application/json";
      figures.body = "[9, 8, 9, 7, 9, 8, 9, 9, 8, 9, 9, 9]";
      figures.delay = std::chrono::milliseconds(150);
      server.SetPage(path + "-data", figures);
      page.body = ChartPage(path);
      break;
    }
  }
  // Registered last, so everything the page asks for is already in place.
  server.SetPage(path, page);
}

}  // namespace bench
