# The warnings every compile of our code asks for, host and firmware alike;
# whether they are errors is each build's own choice (TB_WERROR on the host,
# always in the firmware build).
set(TB_WARNING_FLAGS -Wall -Wextra)
