#pragma once
// SecretaryService: the secretary's three portal calls (the activities, as a long poll once a
// revision is held; a claim or a vote; a life's archive), an interface so that the activity model
// holds its backend as a replaceable value. PortalSecretaryService makes them through the portal
// client's one request routine with every switch on, and decodes the records strictly. It keeps
// no state; calls run on the client's executor and resume on the caller's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/secretary/SecretaryRecords.h"

namespace varnu {

class PortalClient;

class SecretaryService {
public:
    virtual ~SecretaryService() = default;
    virtual platform::Task<SecretarySnapshot> activities(std::optional<std::int64_t> afterRevision) = 0;
    virtual platform::Task<SecretarySubmission> submit(SecretaryOperation operation) = 0;
    virtual platform::Task<SecretaryArchive> archive(std::string lifeID) = 0;
};

class PortalSecretaryService : public SecretaryService {
public:
    static constexpr const char* activitiesPath = "/api/portal/secretary/activities";
    static constexpr const char* claimPath = "/api/portal/secretary/cici/claim";
    static constexpr const char* votePath = "/api/portal/secretary/life/vote";
    static constexpr const char* archivePath = "/api/portal/secretary/life/archive";

    explicit PortalSecretaryService(std::shared_ptr<PortalClient> client) : client_(std::move(client)) {}

    platform::Task<SecretarySnapshot> activities(std::optional<std::int64_t> afterRevision) override;
    platform::Task<SecretarySubmission> submit(SecretaryOperation operation) override;
    platform::Task<SecretaryArchive> archive(std::string lifeID) override;

private:
    std::shared_ptr<PortalClient> client_;
};

}  // namespace varnu
