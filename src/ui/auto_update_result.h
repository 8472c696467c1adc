// The outcomes of the application's own update live with the self-update.
#pragma once

#include "delivery/auto_update_result.h"
