// Following the network: the one header that the agent and the client include. The group's
// membership follows the route to the group (NetworkFollower), from the system's news of its
// links, addresses and routes (NetworkWatch), acted on once it settles (ChangeSettler); a
// refused join or a failed watch is tried again with RetryBackoff; LookUpRoute tells where a
// destination routes now. FollowTheNetwork (following_pass.h) runs them in the one order that
// both programs follow, and words what came of it. The other headers of this folder are its
// parts, for their own tests.
#pragma once

#include "network/following_pass.h"
#include "network/network_follower.h"
#include "network/retry_backoff.h"
#include "network/route_lookup.h"
