#include "core/aws/forward/ssm_forward.h"

namespace vesk::core {

// Placeholder until the forward's start lands: refuses rather than reaching
// the database by another way than the owner set.
SsmForward::~SsmForward() = default;

base::Async<Result<SsmForward>> start_ssm_forward(std::chrono::milliseconds, const AwsBinaries&,
                                                  const SsmSettings&, std::string, std::uint16_t) {
  co_return fail(VeskError::other("SSM port forwards are not available yet"));
}

base::Async<Result<SsmForward>> start_ssm_forward_for_tunnel(std::optional<pid_t>, std::chrono::milliseconds,
                                                             const AwsBinaries&, const SsmSettings&, std::string,
                                                             std::uint16_t) {
  co_return fail(VeskError::other("SSM port forwards are not available yet"));
}

}  // namespace vesk::core
