// A test's stand-in for the snapshot thread: while it lives it serves snapshot requests by
// copying a given JPEG file to /dev/jpeg/snapshot.jpg (under the test's device root) and
// answering the request as written. Without one, requests are refused at once.
#pragma once
#include "video/mpp_hal_snap.h"

#include "krv_path.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

class SnapshotStandIn {
  public:
    explicit SnapshotStandIn(const std::string &jpeg_file) : source_(jpeg_file)
    {
        snap_set_serving(1);
        thread_ = std::thread([this] { run(); });
    }
    ~SnapshotStandIn()
    {
        stop_ = true;
        thread_.join();
        snap_set_serving(0);
        set_snap_request(0);
    }
    SnapshotStandIn(const SnapshotStandIn &) = delete;
    SnapshotStandIn &operator=(const SnapshotStandIn &) = delete;

    // Requests answered so far.
    int served() const { return served_.load(); }

  private:
    void run()
    {
        while (!stop_) {
            if (get_snap_request() == 1) {
                std::error_code ec;
                const std::string to = krv_path("/dev/jpeg/snapshot.jpg");
                std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
                if (std::filesystem::copy_file(source_, to, std::filesystem::copy_options::overwrite_existing, ec))
                {
                    set_snap_request(0);
                    served_++;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string source_;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};
