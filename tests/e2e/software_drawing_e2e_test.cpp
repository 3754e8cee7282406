// The page is composited in software, so the program's own process starts
// no GL renderer: no software GL driver's thread pool in it (one thread per
// core, made with a GL context the engine would otherwise make here at
// start-up). Pages still draw WebGL, in the page process.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/running_program.h"

namespace {

constexpr char kWebGlPage[] = R"(<!doctype html><title>gl</title>
<canvas id="c" width="64" height="64"></canvas>
<script>
const gl = document.getElementById('c').getContext('webgl');
if (gl) { gl.clearColor(1, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
new Image().src = '/webgl?' + (gl ? 'yes' : 'no');
</script>)";

// Names of the threads of `pid` (their comm).
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

class SoftwareDrawing : public e2e::RunningProgram {};

TEST_F(SoftwareDrawing, ProgramStartsNoGlRendererAndPagesStillDrawWebGl) {
  server_.SetPage("/gl", kWebGlPage);
  const auto since = std::chrono::steady_clock::now();
  StartRefreshing("/gl", "0");  // the paste loads it; 0 leaves the timer off
  ASSERT_TRUE(server_.WaitFor(
      [&](const testsupport::HttpServer::RequestList& log) {
        for (const auto& r : log)
          if (r.time >= since && r.path == "/webgl") return true;
        return false;
      },
      std::chrono::seconds(20)))
      << Describe();
  std::string answer;
  for (const auto& r : server_.Requests())
    if (r.time >= since && r.path == "/webgl")
      answer = std::string(e2e::PathAndQuery(r));
  EXPECT_EQ(answer, "/webgl?yes") << "WebGL is gone from pages";

  std::vector<std::string> renderers;
  for (const std::string& name : ThreadNames(program_->pid()))
    if (name.starts_with("llvmpipe")) renderers.push_back(name);
  EXPECT_TRUE(renderers.empty())
      << renderers.size() << " GL renderer threads in the program's process, "
      << "first " << renderers.front();
}

}  // namespace
