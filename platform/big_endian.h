// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "platform/coding.h"  // the old name, for a caller not yet moved to coding.h
