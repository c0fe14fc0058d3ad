// Stage marks: time stamps at the boundaries between the driver's stages, for the benchmark.
#pragma once

// A build that defines BOOTSTRAP_STAGE_MARKS (the benchmark's stage-timing image, never a
// shipped one) records the time at each mark with the benchmark's own recorder; every other
// build compiles the marks to nothing.
#if defined(BOOTSTRAP_STAGE_MARKS)
// Records the time at which the run reached `boundary` (a short text such as "payload written");
// defined by the benchmark's recorder, bench/programs/stage_marks.cpp.
void RecordStageMark(const char* boundary);
#define BOOTSTRAP_STAGE_MARK(boundary) RecordStageMark(boundary)
#else
#define BOOTSTRAP_STAGE_MARK(boundary) static_cast<void>(0)
#endif
