#include "kavro/core/error.hpp"
