#pragma once
// The shell may include the manifest: this direction is allowed.
#include "manifest/contexto.h"
