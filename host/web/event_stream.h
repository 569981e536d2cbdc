// One client's Server-Sent Events stream of snapshots: the answer of
// /api/stream, fed from the client's queue in the stream hub.
#pragma once

#include <memory>
#include <vector>

#include "host/module/manifest.h"
#include "host/web/http.h"
#include "host/web/stream_hub.h"

namespace host::web {

class EventStream : public ResponseStream {
public:
    EventStream(StreamHub &hub, std::shared_ptr<StreamClient> client, std::vector<const Variable *> variables,
                const Manifest &manifest);

    void start(std::function<void()> wake) override;
    bool next(std::string &out) override;
    void finished() override;

private:
    StreamHub &hub_;
    std::shared_ptr<StreamClient> client_;
    std::vector<const Variable *> variables_;
    const Manifest &manifest_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace host::web
