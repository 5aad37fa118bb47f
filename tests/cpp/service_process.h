/*
 * Starts the Python test services in a child process joined by two pipes, reads the one JSON line
 * they print once started to learn their hosts and credentials, and later reads back what each
 * service recorded in a private temporary directory. The constructor blocks until that line
 * arrives or the wait gives up, and throws if the line is not a JSON object, so a built object
 * always has a parsed startup record for Where. The destructor closes the child's standard input,
 * reaps or kills the child, and removes the directory with the records in it.
 */
#pragma once
// The local HTTPS test services of tests/services, started in a child process
// of a test; they stop when their standard input closes, so they never outlive
// the test that started them. Every request they receive is recorded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Passed to posix_spawnp so the child inherits the test's whole environment.
extern char** environ;

namespace test_services {

// One request as a service recorded it; the path is the raw request target.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called `name` (case-insensitive), if any.
  std::optional<std::string> Header(const std::string& name) const {
    // Both sides are taken as unsigned char, which keeps std::tolower defined for bytes above 127.
    const auto same_letter = [](unsigned char left, unsigned char right) {
      return std::tolower(left) == std::tolower(right);
    };
    for (const auto& [header, value] : headers) {
      // The four-iterator std::equal also compares lengths, so "Host" does not match "Hostname";
      // headers keep their recorded order, so the first duplicate wins.
      if (std::equal(header.begin(), header.end(), name.begin(), name.end(), same_letter)) return value;
    }
    return std::nullopt;
  }
};

class ServiceProcess {
 public:
  ServiceProcess() {
    // mkdtemp rewrites the XXXXXX in place, so after the call the array holds the name of the
    // directory it made.
    char pattern[] = "/tmp/lxkit2-services-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    directory_ = pattern;
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 actions give the child
    // its own copies as standard input and output, and dup2 clears close-on-exec on those copies.
    // Without it the child would hold the write end of its own input, and closing stdin_ would
    // never end it.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const char* python = std::getenv("LXKIT2_TEST_PYTHON");
    std::string program = python != nullptr ? python : "python3";
    // The script is found from this header's own path at build time: tests/cpp, then up to tests,
    // then services.
    const std::filesystem::path tests = std::filesystem::path(__FILE__).parent_path().parent_path();
    std::string script = (tests / "services" / "run_services.py").string();
    std::string work = directory_.string();
    char* arguments[] = {program.data(), script.data(), work.data(), nullptr};
    const int spawned = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent keeps only the write end; closing it in the destructor is what tells the services
    // to stop.
    stdin_ = input[1];
    if (spawned != 0) {
      ::close(output[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
    // Blocks for the startup line; an end of file or 30 seconds of silence returns whatever was
    // read, which then fails the parse below.
    const std::string line = ReadLine(output[0]);
    ::close(output[0]);
    where_.Parse(line.c_str());
    if (where_.HasParseError() || !where_.IsObject()) throw std::runtime_error("the test services did not start");
  }

  ~ServiceProcess() {
    ::close(stdin_);
    if (pid_ > 0) {
      // Polls every 20 ms for up to 10 seconds, then kills the child and blocks until it is
      // reaped.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::filesystem::remove_all(directory_);
  }

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // A text member of the line the services printed when they started
  // ("user_host", "file_host", "untrusted_user_host", "ca_file", "client_secret").
  std::string Where(const char* key) const {
    const auto member = where_.FindMember(key);
    // A missing or non-text member gives an empty string, not an exception.
    return member != where_.MemberEnd() && member->value.IsString() ? member->value.GetString() : "";
  }

  // The raw JSON lines of the requests `service` received.
  std::vector<std::string> Requests(const std::string& service) const {
    // A service that received nothing may have no file; the stream then fails at once and the
    // result is empty. Blank lines are skipped.
    std::ifstream records(directory_ / (service + ".requests.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(records, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  // The requests `service` received, read; throws std::runtime_error for a
  // record that is not one the services write.
  std::vector<RecordedRequest> RecordedRequests(const std::string& service) const {
    std::vector<RecordedRequest> requests;
    // One unreadable record throws for the whole list.
    for (const std::string& line : Requests(service)) requests.push_back(ReadRecord(line));
    return requests;
  }

 private:
  static std::string ReadLine(int descriptor) {
    // Reads one byte at a time so nothing past the newline is taken from the pipe; each byte waits
    // at most 30000 ms, and the newline itself is not kept.
    std::string line;
    char byte = 0;
    pollfd ready{descriptor, POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && ::read(descriptor, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    return line;
  }

  static std::string TextMember(const rapidjson::Value& record, const char* key) {
    const auto member = record.FindMember(key);
    if (member == record.MemberEnd() || !member->value.IsString()) {
      throw std::runtime_error(std::string("a recorded request without a text ") + key);
    }
    return member->value.GetString();
  }

  static RecordedRequest ReadRecord(const std::string& line) {
    rapidjson::Document record;
    record.Parse(line.c_str());
    if (record.HasParseError() || !record.IsObject()) throw std::runtime_error("a recorded request is no JSON object");
    // Members in declaration order: method, path, headers (filled below), body.
    RecordedRequest request{TextMember(record, "method"), TextMember(record, "path"), {}, TextMember(record, "body")};
    const auto headers = record.FindMember("headers");
    if (headers == record.MemberEnd() || !headers->value.IsArray()) {
      throw std::runtime_error("a recorded request without headers");
    }
    for (const rapidjson::Value& header : headers->value.GetArray()) {
      // Each header must be a two-element array of texts, name then value.
      if (!header.IsArray() || header.Size() != 2 || !header[0].IsString() || !header[1].IsString()) {
        throw std::runtime_error("a recorded header is no pair of texts");
      }
      request.headers.emplace_back(header[0].GetString(), header[1].GetString());
    }
    return request;
  }

  std::filesystem::path directory_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  // The parsed startup line; Where reads from it.
  rapidjson::Document where_;
};

}  // namespace test_services
