# The ratios of a run against their goals, one bar per pair, on a log scale:
#   gnuplot -e "tsv='build/bench/ratios.tsv'; png='bench/ratios.png'" bench/plot.gp
# Green bars met their goal, red ones missed it; the black mark is the goal.
# For a ">=" goal the ratio is OSAL / host throughput, else OSAL / host time.
if (!exists("tsv")) tsv = 'build/bench/ratios.tsv'
if (!exists("png")) png = 'bench/ratios.png'

set terminal pngcairo size 1200,640 font "sans,10"
set output png
set datafile separator "\t"
set title "osal\\_bench: OSAL / host, median of the repetitions"
set ylabel "ratio (log scale)"
set logscale y
set yrange [0.002:5]
set grid ytics
set xtics rotate by -35 left noenhanced
set bmargin 9
set rmargin 10
set boxwidth 0.6
set style fill solid 0.85 border -1
set key top left opaque

goal(s) = substr(s, 3, strlen(s)) + 0
colour(s) = s eq "met" ? 0x2ca02c : 0xd62728

plot tsv skip 1 using 0:4:(colour(strcol(6))):xtic(1) with boxes lc rgb variable notitle, \
     '' skip 1 using 0:(goal(strcol(5))) with points pt 5 ps 1.6 lc rgb "black" title "goal", \
     1 with lines dt 2 lc rgb "gray40" title "parity"
