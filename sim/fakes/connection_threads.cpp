/*
 * One thread per accepted connection, all torn down together. AcceptUntil accepts clients, lists
 * each as a Connection under mu_ and runs serve on its own thread, which sets done at the end;
 * finished ones are joined and closed when a later client arrives. Stop sets stopping_, shuts down
 * every socket, including those given through Attach, so that serve returns, then joins and closes
 * them.
 */
#include "fakes/connection_threads.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace fake {

void ConnectionThreads::AcceptUntil(const std::atomic<bool>& stopping, int listen_fd,
                                    std::function<void(Connection&)> serve) {
  while (!stopping) {
    pollfd pfd{listen_fd, POLLIN, 0};
    // The 200 ms timeout lets the loop see stopping even when no client arrives.
    const int ready = poll(&pfd, 1, 200);
    if (stopping) break;
    if (ready <= 0) continue;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        Close(**it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    // Checked under mu_: a connection added here is always in the list that Stop swaps out.
    if (stopping || stopping_) {
      close(fd);
      break;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([raw, serve] {
      serve(*raw);
      raw->done = true;
    });
  }
}

bool ConnectionThreads::Attach(Connection& connection, int inner_fd) {
  std::lock_guard lock(mu_);
  connection.inner_fd = inner_fd;
  return !stopping_;
}

void ConnectionThreads::Stop() {
  stopping_ = true;
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mu_);
    for (auto& connection : connections_) {
      shutdown(connection->fd, SHUT_RDWR);
      if (connection->inner_fd >= 0) shutdown(connection->inner_fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
    Close(*connection);
  }
}

void ConnectionThreads::Close(Connection& connection) {
  close(connection.fd);
  if (connection.inner_fd >= 0) close(connection.inner_fd);
}

}  // namespace fake
