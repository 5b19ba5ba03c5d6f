// Runs firmware in a forked child process, so that each run starts from
// the statics of a program that has not run any firmware yet (the board's
// reset does not re-initialise them in a test). The child hands its
// observations back as a list of strings.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rondelktest {

using Observations = std::vector<std::string>;

// Runs `fn` in a child and answers what it returned. A child that dies
// or exits before handing anything back fails the calling test (the
// answer is then empty).
Observations InChild(const std::function<Observations()>& fn);

}  // namespace rondelktest
