#pragma once
// Forwards to the table-state registry for code written against its
// earlier placeholder; include "engine/tables/table_states.h" instead.

#include "engine/tables/table_states.h"
