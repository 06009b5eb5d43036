// The entry functions of every role and one-shot task that the command words reach.
#pragma once

#include "client/run.h"
#include "display/run.h"
#include "host/run.h"
#include "main/account.h"
#include "ui/run.h"
#include "update/run.h"
#include "vdd/run.h"
