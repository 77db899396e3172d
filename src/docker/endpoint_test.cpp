/*
 * Tests two parts of the Docker client. ParseDockerHost turns a DOCKER_HOST-style address into an
 * HTTP base URL and a socket path. HasDockerCompose and FindExecutable search a colon-separated,
 * PATH-like string for programs. The parser tests are a table of accepted addresses with their
 * expected results, followed by a list of addresses that must fail. The compose tests write small
 * shell scripts into a temporary directory, and every script writes its arguments to the same
 * "ran" file, so a test can tell whether a script ran and with which arguments.
 */
#include "docker/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "docker/compose.h"
#include "support/test_support.h"

namespace service {
namespace {

TEST(DockerEndpointTest, ReadsUnixAndTcpAddresses) {
  struct Case {
    const char* host;
    const char* base_url;
    const char* socket;
  };
  for (const Case& c : {
           Case{"unix:///var/run/docker.sock", "http://localhost/v1.44", "/var/run/docker.sock"},
           Case{"unix://relative.sock", "http://localhost/v1.44", "relative.sock"},
           Case{"tcp://127.0.0.1:2376", "http://127.0.0.1:2376/v1.44", ""},
           Case{"tcp://docker.example", "http://docker.example:2375/v1.44", ""},
           Case{"tcp://docker.example:", "http://docker.example:2375/v1.44", ""},
           Case{"TCP://[::1]:2375/base/", "http://[::1]:2375/base/v1.44", ""},
           Case{"tcp://[::1]", "http://[::1]:2375/v1.44", ""},
       }) {
    auto endpoint = ParseDockerHost(c.host, "/v1.44");
    ASSERT_TRUE(endpoint.ok()) << c.host << ": " << endpoint.error();
    EXPECT_EQ(endpoint->base_url, c.base_url) << c.host;
    EXPECT_EQ(endpoint->unix_socket, c.socket) << c.host;
  }
  // These fail: a bare path, a scheme with nothing after it, tcp with no host, other schemes, and
  // the named pipe form on this system without named pipes.
  for (const char* bad : {"", "/var/run/docker.sock", "unix://", "tcp://", "tcp:///path",
                          "npipe:////./pipe/docker_engine", "ssh://user@host", "http://host:2375", "fd://"}) {
    EXPECT_FALSE(ParseDockerHost(bad, "/v1.44").ok()) << bad;
  }
}

class DockerComposeTest : public ::testing::Test {
 protected:
  // A program in `dir` that notes its arguments and exits with `code`.
  void MakeProgram(const std::string& dir, const std::string& name, int code) {
    const std::string path = dir + "/" + name;
    // Each run overwrites "ran" with "$@" and also prints a line to stdout, so only the exit code
    // carries the result.
    test::WriteFile(
        path, "#!/bin/sh\necho \"$@\" > '" + (tmp_ / "ran") + "'\necho noise\nexit " + std::to_string(code) + "\n");
    // Made executable, because FindExecutable skips files that are not.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // Holds this test's scripts and the shared "ran" file; `/` joins a path under it.
  test::TempDir tmp_;
};

// The search path is "a:b", so a program in a is found before one in b.
TEST_F(DockerComposeTest, PrefersDockerComposeAndElseAsksDocker) {
  const std::string a = tmp_ / "a";
  const std::string b = tmp_ / "b";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);

  MakeProgram(b, "docker", 1);
  // With only b/docker, which exits 1, HasDockerCompose ran "docker compose --version" and took
  // the failure to mean there is no compose.
  EXPECT_FALSE(HasDockerCompose(a + ":" + b)) << "docker compose --version exited with 1";
  EXPECT_EQ(test::ReadFile(tmp_ / "ran"), "compose --version\n");

  MakeProgram(a, "docker", 0);
  EXPECT_TRUE(HasDockerCompose(a + ":" + b)) << "the first docker on the path exits with 0";

  // "ran" is removed so that reading it empty later shows no script ran since.
  std::remove((tmp_ / "ran").c_str());
  MakeProgram(b, "docker-compose", 0);
  MakeProgram(a, "docker", 1);
  EXPECT_TRUE(HasDockerCompose(a + ":" + b));
  // Once docker-compose exists, its presence alone decides the answer: the failing a/docker is
  // never run.
  EXPECT_EQ(test::ReadFile(tmp_ / "ran"), "") << "with docker-compose on the path nothing runs";

  EXPECT_FALSE(HasDockerCompose(tmp_ / "missing"));
  EXPECT_FALSE(HasDockerCompose(""));
}

TEST_F(DockerComposeTest, FindsOnlyExecutableFilesInAbsoluteDirectories) {
  const std::string dir = tmp_ / "bin";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/docker-compose").c_str(), 0755), 0);  // a directory is no program
  test::WriteFile(dir + "/docker", "#!/bin/sh\n");               // not executable
  EXPECT_EQ(FindExecutable("docker-compose", dir), "");
  EXPECT_EQ(FindExecutable("docker", dir), "");
  ASSERT_EQ(chmod((dir + "/docker").c_str(), 0755), 0);
  // Empty and relative entries are skipped, and the trailing "/" after dir does not produce "//"
  // in the result.
  EXPECT_EQ(FindExecutable("docker", "::relative:" + dir + "/"), dir + "/docker");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Inside dir, "." would find docker if the current directory were searched.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(FindExecutable("docker", ":."), "") << "the current directory is never searched";
  ASSERT_EQ(chdir(previous), 0);
  // A name with path parts gives "", even though dir/../bin/docker is the executable found above.
  EXPECT_EQ(FindExecutable("../bin/docker", dir), "");
}

}  // namespace
}  // namespace service
