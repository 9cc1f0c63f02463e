// sftp_fetch of one large remote file into the storage of the fake service,
// against OpenSSH's sftp get of the same file followed by curl posting it to the
// same upload endpoint, on the sshd of the test rig (tests/servers/sshd.sh).
//   agent_fetch_bench REMOTE_PATH WORK_DIR SSH_PORT SSH_USER SSH_PASSWORD SSH_KEY_FILE
// Prints one line per side with seconds and peak RSS, then the ratios.
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "agent/agent.h"
#include "core/http.h"
#include "core/runtime.h"
#include "db/db.h"
#include "service/service.h"
#include "support/command_harness.h"
#include "support/fake_service.h"

namespace {

using core::Json;
namespace fs = std::filesystem;

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process since it started:
// it never goes down. Two readings therefore show only how far the peak moved between them, not
// what was in use at either moment.
long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

Json call(const std::string& origin, const std::string& token, const std::string& method, const std::string& path,
          const Json& body) {
  core::http::Request req;
  req.method = method;
  req.url = origin + path;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump();
  auto r = core::http::perform(req);
  // A transport error and a reply outside the success range both end the benchmark, so callers
  // index the returned JSON without checking it.
  if (!r || !r->success()) {
    std::fprintf(stderr, "%s %s failed\n", method.c_str(), path.c_str());
    std::exit(1);
  }
  return Json::parse(r->body);
}

// "seconds peak_kib" written by /usr/bin/time.
std::pair<double, long> timed(const std::string& command, const fs::path& out) {
  // The figures go to a file through -o, so the command's own output and redirections can't mix
  // with them. The prefix covers one simple command only: in a pipeline or an && chain, just the
  // first part would be measured.
  const std::string line = "/usr/bin/time -f '%e %M' -o '" + out.string() + "' " + command;
  // time passes on the exit status of the command it ran, so a failed transfer stops here and
  // never yields a figure.
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(out);
  double s = 0;
  long kib = 0;
  in >> s >> kib;
  return {s, kib};
}

// The arguments are taken by value because the coroutine starts on the runtime's executor, after
// the spawning expression may have ended. The promise is a pointer into main, which stays valid
// because main blocks on its future.
asio::awaitable<void> run_into(agent::Env env, agent::AgentJob job, std::promise<core::Result<Json>>* p) {
  p->set_value(co_await agent::run(env, job));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s REMOTE_PATH WORK_DIR SSH_PORT SSH_USER SSH_PASSWORD SSH_KEY_FILE\n", argv[0]);
    return 2;
  }
  const std::string remote = argv[1];
  const fs::path work = argv[2];
  const std::string port = argv[3], user = argv[4], password = argv[5], key = argv[6];

  testing_support::FakeService svc;
  const std::string token = svc.make_user("bench");
  Json dev = call(svc.origin(), token, "POST", "/api/sync/devices", {{"name", "bench"}, {"fingerprint", "fp"}});
  testing_support::CommandHarness h(work / "data", work / "cache");
  auto sync = h.states.get<devsync::ServiceState>();
  sync->set_session(token, svc.origin());
  (void)sync->change_config([&](devsync::SyncConfig& c) {
    c.deviceId = dev["device"]["id"].get<std::int64_t>();
    c.deviceKey = dev["deviceKey"].get<std::string>();
  });
  // Host, port and login are stored with the connection on the service; the job below carries only
  // the connection's id and the remote path.
  Json conn = call(svc.origin(), token, "POST", "/api/connections",
                   {{"type", "ssh"},
                    {"name", "bench"},
                    {"connectionData",
                     {{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"username", user}, {"password", password}}}});

  agent::AgentJob job;
  job.jobId = "bench";
  job.kind = "sftp_fetch";
  job.connectionId = conn["id"].get<std::int64_t>();
  job.args = {{"path", remote}};
  agent::Env e;
  e.app = &h.app;
  e.sync = sync;
  e.db = h.states.get<db::DbState>();

  // Read after the setup, so the growth printed at the end leaves out what setup had already
  // reached. With a peak of 60000 KiB before and 75000 after, the job grew it by 15000; a job that
  // stays under the old peak shows 0.
  const long before = peak_rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  std::promise<core::Result<Json>> p;
  auto f = p.get_future();
  // Completion is detached, so the promise is the only way the result gets back; f.get() is also
  // what ends the timed span.
  asio::co_spawn(core::runtime().executor(), run_into(e, job, &p), asio::detached);
  auto r = f.get();
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = peak_rss_kib();
  if (!r) {
    std::fprintf(stderr, "sftp_fetch: %s\n", r.error().c_str());
    return 1;
  }
  const auto size = (*r)["size"].get<std::uint64_t>();

  const fs::path copy = work / "ref.bin";
  // BatchMode forbids prompts, which is why this side logs in with the key file while the job's
  // connection uses the password. The host key is accepted unasked and recorded nowhere, so runs
  // leave no trace in known_hosts.
  auto [get_s, get_kib] =
      timed("sftp -q -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -i '" + key +
                "' -P " + port + " " + user + "@127.0.0.1:'" + remote + "' '" + copy.string() + "' >/dev/null",
            work / "get.time");
  auto [put_s, put_kib] = timed("curl -sS -o /dev/null -H 'Authorization: Bearer " + token + "' -F 'file=@" +
                                    copy.string() + "' " + svc.origin() + "/api/storage/upload",
                                work / "put.time");
  // The two tools run one after the other, so their times add up, while their memory is compared
  // by the larger of the two peaks. With 2.0 s and 1.0 s the reference is 3.0 s, and 1.5 s of ours
  // gives a ratio of 0.50; below 1 ours is faster.
  const double ref = get_s + put_s;
  std::printf("ours sftp_fetch %llu bytes: seconds=%.2f peak_rss_kib=%ld (grew %ld KiB during the job)\n",
              static_cast<unsigned long long>(size), ours, peak, peak - before);
  std::printf("sftp get + curl -F: seconds=%.2f (%.2f + %.2f) peak_rss_kib=%ld (sftp %ld, curl %ld)\n", ref, get_s,
              put_s, std::max(get_kib, put_kib), get_kib, put_kib);
  std::printf("time ratio ours/reference=%.2f\n", ours / ref);
  fs::remove(copy);
  return 0;
}
