// The PC log's field tables: for each customer, the fields it asks for, in
// order, each an identifier of what fills it and the name sent on the wire.
// The names are the calling sites' vocabulary and must stay exactly as they are.
#pragma once

struct S_FIELD_ROW {
    int nId;
    const char* pchName;
};

extern const S_FIELD_ROW g_zazu[56];
extern const S_FIELD_ROW g_rizad[50];
extern const S_FIELD_ROW g_rez[41];
extern const S_FIELD_ROW g_ridaduvezir[45];

// The table for a customer code, by the word the code begins with ("zazu",
// "zodirivo", "zedivud"; "darovuroz", "radozu", "roraro"; "rez";
// "ridaduvezir"; anything else g_zazu).
const S_FIELD_ROW* getField(const char* customerCode, int* rowCount);
