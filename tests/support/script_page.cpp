#include "tests/support/script_page.h"

#include <chrono>

namespace testsupport {
namespace {

std::string ScriptPage(const std::string& data) {
  return R"(<!doctype html><html><head><meta charset=utf-8><title>script</title>
<style>body { margin: 0; background: #ffffff; } canvas { display: block; }</style>
</head><body><canvas id=chart width=740 height=420></canvas>
<script>
const zones = [];
for (let i = 0; i < 10000; i++)
  zones.push({name: 'Zone/' + i + '/' + Math.random().toString(36),
              offsets: Array.from({length: 20}, (_, j) => i * j),
              until: () => i});
addEventListener('load', () => {
  fetch(')" +
         data + R"(?' + Date.now()).then(r => r.json()).then(values => {
    const g = document.getElementById('chart').getContext('2d');
    g.fillStyle = '#2040c0';
    values.forEach((v, i) => g.fillRect(i * 60, 420 - v * 40, 54, v * 40));
    history.pushState({}, '', location.pathname + '?shown=' + values.length);
  });
});
</script></body></html>)";
}

}  // namespace

void ServeScriptPage(HttpServer& server, const std::string& path) {
  HttpResponse figures;
  figures.content_type = "application/json";
  figures.body = "[9, 8, 9, 7, 9, 8, 9, 9, 8, 9, 9, 9]";
  figures.delay = std::chrono::milliseconds(150);
  server.SetPage(path + "-data", figures);
  server.SetPage(path, ScriptPage(path + "-data"));
}

}  // namespace testsupport
