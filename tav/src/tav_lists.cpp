// Singly linked lists whose nodes begin with the links `first` and `next`.
#include "tav_internal.h"

// Appends node, together with any chain already after it, to the list whose head pointer is at
// first_var. Every node's first is made to point at the head.
void _tav_list_link(void *node, void *first_var) {
    tav_list_node *n = static_cast<tav_list_node *>(node);
    tav_list_node **head = static_cast<tav_list_node **>(first_var);
    if (!n || !head) return;
    if (!*head) {
        *head = n;
        n->first = n;
    } else {
        tav_list_node *last = *head;
        while (last->next) last = last->next;
        last->next = n;
        n->first = *head;
    }
    // Nodes already chained after n get first pointed at the list's head as well.
    for (tav_list_node *f = n->next; f; f = f->next) f->first = *head;
}

// Returns the head, which changes when node was the head. A node not in the list leaves the list
// as it was, but its next is still cleared.
void *_tav_list_unlink(void *node, void *first) {
    tav_list_node *n = static_cast<tav_list_node *>(node);
    tav_list_node *head = static_cast<tav_list_node *>(first);
    if (!n || !head) return head;
    tav_list_node *prev = nullptr;
    for (tav_list_node *cur = head; cur; prev = cur, cur = cur->next) {
        if (cur != n) continue;
        if (!prev) {
            head = n->next;
            // The new head becomes every remaining node's first.
            for (tav_list_node *r = head; r; r = r->next) r->first = head;
        } else {
            prev->next = n->next;
        }
        break;
    }
    // Detaching next means a later _tav_list_free on this node frees only it.
    n->next = nullptr;
    return head;
}

// Frees node and every node after it. A predecessor's next is not cleared.
void _tav_list_free(void *node) {
    tav_list_node *n = static_cast<tav_list_node *>(node);
    while (n) {
        tav_list_node *next = n->next;
        _tav_free(n);
        n = next;
    }
}

void _tav_free_isv_def_hostid_types(isv_def_hostid_type *first) {
    while (first) {
        isv_def_hostid_type *next = first->next;
        _tav_free(first);
        first = next;
    }
}
