// OS side of products: the product records of a package table, the
// executable descriptor and the stash store.
#include "lpm.h"
#include "lpm_int.h"
#include "lsf.h"
#include "lsl.h"

extern "C" {

const char slpmgexedesccore[] = "core";

// Returns a pointer to the static text "core" defined above, so callers must not free or change
// it.
const char *slpmgged(void) { return slpmgexedesccore; }

// Stores value in the stash slot reached through the table's owner and its header; nothing here
// checks table, owner or header for NULL, so all three must be set.
void slpmstor(slpm_table *table, lpm_meta *value) {
  *table->owner->hdr->stash() = value;
}

// Returns 0 once the record is linked, or -1 after recording LPM_BADARG for a NULL table or node,
// or LPM_STEPFAIL when the list mutex cannot be taken.
int slpmali(lpm_meta *obj, slpm_table *table, lpm_node *node, int *call_flag) {
  if (!table || !node) {
    lpmprec(obj, nullptr, call_flag, LPM_BADARG, 0, LSFTXTP, "slpmali()", LSFEND);
    return -1;
  }
  // The back links are set before the lock is taken, so a record is never reachable through the
  // list without them.
  node->osrec.table = table;
  node->osrec.node = node;
  if (sltsmna(nullptr, &table->recs.mutex) != 0) {
    lpmprec(obj, nullptr, call_flag, LPM_STEPFAIL, 0, LSFTXTP, "slpmali()", LSFEND);
    return -1;
  }
  lpm_list_append(&table->recs, reinterpret_cast<lpm_lelem *>(&node->osrec));
  sltsmnr(nullptr, &table->recs.mutex);
  return 0;
}

// Returns lpm_list_remove's result, or -1 when the mutex cannot be taken; any nonzero result
// records LPM_STEPFAIL.
int slpmfin(lpm_meta *obj, slpm_table *table, lpm_node *node, int *call_flag) {
  if (!table || !node) {
    lpmprec(obj, nullptr, call_flag, LPM_BADARG, 0, LSFTXTP, "slpmfin()", LSFEND);
    return -1;
  }
  int r = -1;
  if (sltsmna(nullptr, &table->recs.mutex) == 0) {
    r = lpm_list_remove(&table->recs, reinterpret_cast<lpm_lelem *>(&node->osrec));
    sltsmnr(nullptr, &table->recs.mutex);
  }
  if (r != 0) lpmprec(obj, nullptr, call_flag, LPM_STEPFAIL, 0, LSFTXTP, "slpmfin()", LSFEND);
  return r;
}

}  // extern "C"
