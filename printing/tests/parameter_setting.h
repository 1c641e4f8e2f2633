#pragma once
// A test fixture's way to set a stored parameter: the value, and the variable the program reads it
// through, as the parameter pages set them.
#include <gtest/gtest.h>

#include "frameworklib/parms/zrf_parm.h"

struct ParameterSetting {
    // By name; a name the catalogue does not hold fails the test.
    static void Set(const char* key, double value) {
        ZRFparm& p = ZRFparm::Find(key);
        ASSERT_STRNE(p.name, "") << key;
        p.SetValue(value);
        p.UpdateBoundVar();
    }
    static void SetId(int id, double value) {
        ZRFparm& p = ZRFparm::ById(id);
        p.SetValue(value);
        p.UpdateBoundVar();
    }
};
