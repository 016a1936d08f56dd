/*
 * Keeps one shared pointer to the current strip, without owning it.
 */
#include "studystrip.h"

namespace {
StudyStrip *g_strip = nullptr;
}

StudyStrip *StudyStrip::current() { return g_strip; }
void StudyStrip::setCurrent(StudyStrip *strip) { g_strip = strip; }
