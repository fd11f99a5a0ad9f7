/* The modes of the access call: name, value; F_OK is the empty set, the rest
 * bits. Included with __HOSTK_ACCESS defined. */
__HOSTK_ACCESS(F_OK, 0)
__HOSTK_ACCESS(R_OK, 4)
__HOSTK_ACCESS(W_OK, 2)
__HOSTK_ACCESS(X_OK, 1)
