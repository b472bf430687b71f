#include "app/config.hpp"
