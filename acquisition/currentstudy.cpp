#include "currentstudy.h"

CurrentStudyData &CurrentStudy()
{
    static CurrentStudyData study;
    return study;
}
