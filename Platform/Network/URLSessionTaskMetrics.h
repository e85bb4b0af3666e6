#pragma once
// Timing and connection facts of one task: one transaction per HTTP exchange (the first request
// and each redirect hop), and the task's interval. Value records.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct URLSessionTaskTransactionMetrics {
    using Date = std::chrono::system_clock::time_point;

    std::string requestURL;
    std::optional<int> statusCode;          // the HTTP status of this exchange's response
    std::string networkProtocolName;        // "http/1.1", "h2", "http/1.0"; empty when unknown
    bool isReusedConnection = false;
    std::optional<Date> fetchStartDate;
    std::optional<Date> requestStartDate;
    std::optional<Date> responseStartDate;  // first response byte
    std::optional<Date> responseEndDate;
    std::string remoteAddress;
    int remotePort = 0;
};

struct URLSessionTaskMetrics {
    std::vector<URLSessionTaskTransactionMetrics> transactionMetrics;
    std::chrono::system_clock::time_point taskStart;
    std::chrono::nanoseconds taskDuration{0};
    int redirectCount = 0;
};

}  // namespace platform
