// Counts the allocations made on the calling thread. A test program that
// links this gets global operator new replacements that do the counting.
#pragma once

long AllocationsOnThisThread();
