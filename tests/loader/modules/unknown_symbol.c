/* Needs two symbols that nobody exports. */
#include <linux/init.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

extern int hostk_no_such_function(void);
extern int hostk_no_such_variable;

static int __init unknown_symbol_init(void)
{
	return hostk_no_such_function() + hostk_no_such_variable;
}

module_init(unknown_symbol_init);
