#pragma once
// A manifest header that reaches up into the shell: the check must refuse it.
#include "platform/shell/shell.h"
