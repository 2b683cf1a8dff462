// Shared pieces of the listener agent's tests: calling the monitor as a
// resource and temporary homes, over the attribute vectors and logged lines
// of agent_test.h.
#ifndef QEN_LSNR_TEST_UTIL_H
#define QEN_LSNR_TEST_UTIL_H

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Netlsnr.h"
#include "agent_test.h"
#include "qenagfw_test.h"
#include "temp_dir.h"

namespace lsnrtest {

using agenttest::AttrVec;
using agenttest::has_debug;
using agenttest::take_log;
using agenttest::with_id;
// A logged line (its raw text, kind, message id and message).
using Logged = agenttest::Line;

struct Result {
    int state;
    int confidence;
};

// One monitor cycle on this thread, acting for the resource.
inline Result run_monitor(const QENAgTestResource& res, AttrVec& attrs)
{
    QENAgTestSetResource(&res);
    int confidence = -7;
    int state = netlsnr_monitor(res.name.c_str(), attrs.build(), &confidence);
    QENAgTestSetResource(nullptr);
    return {state, confidence};
}

inline QENAgTestResource resource(const std::string& name)
{
    QENAgTestResource r;
    r.name = name;
    return r;
}

// A Home path of its own for each test, so that listeners of tests running at
// the same time never meet; it need not exist.
inline std::string unique_home(const std::string& tag)
{
    static int counter = 0;
    return "/tmp/qenvz" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "/" + tag;
}

inline uid_t nobody_uid()
{
    struct passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : static_cast<uid_t>(65534);
}

} // namespace lsnrtest

#endif
