#pragma once
// The live client's module: the client, its note workers, the sync cycle and
// its stages, and the snapshot conversions. Each concern has its own header;
// this one gathers them for callers that want the whole module.
#include "app/live_client/card_issue_sync.hpp"
#include "app/live_client/client.hpp"
#include "app/live_client/notes.hpp"
#include "app/live_client/product_sync.hpp"
#include "app/live_client/return_sync.hpp"
#include "app/live_client/snapshot.hpp"
#include "app/live_client/sync_cycle.hpp"
