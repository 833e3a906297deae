// A host source that reaches into the loaders' insides: the layout check must fail on it.
#include "core/channel.h"
